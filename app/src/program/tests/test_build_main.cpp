// The test build of zolve-desktop: the same run_app, with the parts a test
// sets from its environment (the shipped program reads none of these):
//   ZOLVE_TEST_SOCKET     the service's socket
//   ZOLVE_TEST_PID_FILE   the service's pid file (owned by the test's user)
//   ZOLVE_TEST_DATA, ZOLVE_TEST_CACHE   the web view's folders
//   ZOLVE_TEST_CA         CA bundle of the HTTP client and the DoH queries
//   ZOLVE_TEST_UPDATE_URLS, ZOLVE_TEST_UPDATER_PUBKEY   the updater's manifest
//     URLs and signing key (in the forms of the build's settings)
//   ZOLVE_TEST_PKEXEC     the pkexec the updater hands the package to
//   ZOLVE_TEST_NO_SANDBOX set: the web process runs without its sandbox
//   ZOLVE_TEST_QUIT_DEADLINE_MS   the quit sequence's budget in milliseconds
//   ZOLVE_TEST_REPORT_START set: writes the main window's stages of start
//     to standard error ("window mapped: <ns>", "first paint: <ns>", "first
//     text: <ns>", "page ready: <ns>"; see start_probe.hpp)
// It writes "run_app returned: <ns>" (CLOCK_REALTIME) as its last line, so
// that a test can time the quit without the process's own teardown.
// and WebKitWebDriver's --automation switch, which lets it drive the page.

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "start_probe.hpp"
#include "zolve/program/run_app.hpp"
#include "zolve/shell/main_window.hpp"

// The page the build embeds: the small test page, or the front end built for
// the world of the demo and the end-to-end tests.
#ifndef ZOLVE_TEST_BUILD_PAGE
#define ZOLVE_TEST_BUILD_PAGE program_test_page
#endif

namespace zolve::assets {
const EmbeddedTable& ZOLVE_TEST_BUILD_PAGE();
}

namespace {

using namespace zolve;

const char* env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void write_time_line(const std::string& label) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    std::cerr << (label + ": " + std::to_string(ns) + "\n") << std::flush;
}

void report_start(shell::App& app) {
    if (shell::WebWindow* window = app.window(shell::kMainWindowLabel)) {
        program::attach_start_probe(window->window(), window->view());
    }
}

}  // namespace

int main(int argc, char** argv) {
    program::ProgramDeps parts;
    parts.assets = &assets::ZOLVE_TEST_BUILD_PAGE();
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
    if (const char* urls = std::getenv("ZOLVE_TEST_UPDATE_URLS")) {
        parts.update_manifest_urls = urls;
    }
    if (const char* key = std::getenv("ZOLVE_TEST_UPDATER_PUBKEY")) {
        parts.updater_public_key = key;
    }
    if (const char* pkexec = std::getenv("ZOLVE_TEST_PKEXEC")) {
        parts.pkexec = pkexec;
    }
    parts.sandbox = std::getenv("ZOLVE_TEST_NO_SANDBOX") == nullptr;
    if (const char* deadline = std::getenv("ZOLVE_TEST_QUIT_DEADLINE_MS")) {
        parts.quit_deadline = std::chrono::milliseconds(std::atoll(deadline));
    }
    if (std::getenv("ZOLVE_TEST_REPORT_START") != nullptr) {
        parts.on_started = report_start;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") {
            parts.automation = true;
        }
    }
    const int code = program::run_app(std::move(parts));
    write_time_line("run_app returned");
    return code;
}
