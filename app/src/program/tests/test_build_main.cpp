// The test build of zolve-desktop: the same run_app, with the parts a test
// sets from its environment (the shipped program reads none of these):
//   ZOLVE_TEST_SOCKET     the service's socket
//   ZOLVE_TEST_PID_FILE   the service's pid file (owned by the test's user)
//   ZOLVE_TEST_DATA, ZOLVE_TEST_CACHE   the web view's folders
//   ZOLVE_TEST_CA         CA bundle of the HTTP client and the DoH queries
//   ZOLVE_TEST_NO_SANDBOX set: the web process runs without its sandbox
// and WebKitWebDriver's --automation switch, which lets it drive the page.

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "zolve/program/run_app.hpp"

namespace zolve::assets {
const EmbeddedTable& program_test_page();
}

namespace {

const char* env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zolve;
    program::ProgramParts parts;
    parts.assets = &assets::program_test_page();
    if (const char* socket = std::getenv("ZOLVE_TEST_SOCKET")) {
        parts.service.socket_path = socket;
    }
    if (const char* pid_file = std::getenv("ZOLVE_TEST_PID_FILE")) {
        parts.service.identity = std::make_shared<vpn::PidFileServiceIdentity>(pid_file, getuid());
        parts.service.server_uid = getuid();
    }
    parts.data_folder = env_or_empty("ZOLVE_TEST_DATA");
    parts.cache_folder = env_or_empty("ZOLVE_TEST_CACHE");
    parts.ca_file = env_or_empty("ZOLVE_TEST_CA");
    parts.sandbox = std::getenv("ZOLVE_TEST_NO_SANDBOX") == nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") {
            parts.automation = true;
        }
    }
    return program::run_app(std::move(parts));
}
