// Entry of the tests that need a session bus: re-runs the binary on a bus of
// its own (dbus-run-session with a configuration that starts no service),
// with HOME and the XDG folders in a scratch folder set before the bus
// starts, so neither the machine's bus nor the user's home (keyrings,
// settings) is ever touched. The scratch folder is removed afterwards.
// Without dbus-run-session the tests run unchanged, with no bus (they skip
// themselves; see zolve/testing/session_bus.hpp).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zolve/testing/session_bus.hpp"

namespace {

namespace fs = std::filesystem;

int run_here(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// A scratch home with its XDG folders, in the environment; empty on failure.
fs::path make_scratch_home() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp != nullptr ? tmp : "/tmp") / "zolve-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    const fs::path scratch(pattern);
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_RUNTIME_DIR", "run"},
    };
    for (const auto& [variable, name] : folders) {
        const fs::path folder = scratch / name;
        std::error_code error;
        fs::create_directory(folder, error);
        fs::permissions(folder, fs::perms::owner_all, error);
        ::setenv(variable, folder.c_str(), 1);
    }
    return scratch;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) {
            return run_here(argc, argv);
        }
    }
    if (std::getenv(zolve::testing::kSessionBusVariable) != nullptr) {
        return run_here(argc, argv);
    }
    const fs::path scratch = make_scratch_home();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv(zolve::testing::kSessionBusVariable, "1", 1);
    const pid_t child = ::fork();
    if (child == 0) {
        std::string config = std::string("--config-file=") + ZOLVE_TEST_SESSION_BUS_CONF;
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), config.data(),
                                const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        // No dbus-run-session: the tests run here without a bus and skip.
        ::unsetenv(zolve::testing::kSessionBusVariable);
        ::_exit(run_here(argc, argv));
    }
    int status = 0;
    const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
    if (!scratch.empty()) {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
    if (!waited) {
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
