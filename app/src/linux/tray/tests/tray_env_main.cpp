// Entry of the indicator tests: a private X server with a window manager in
// a namespace of its own (the window tests' window_env.sh), then a private
// session bus on which the test starts a StatusNotifier host.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/testing/session_bus.hpp"

namespace {

int exec_with(std::vector<std::string> prefix, int argc, char** argv) {
    std::vector<char*> args;
    for (auto& word : prefix) {
        args.push_back(word.data());
    }
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
    }
    if (!listing && std::getenv("ZOLVE_WINDOW_ENV") == nullptr) {
        return exec_with({ZOLVE_WINDOW_ENV_SCRIPT}, argc, argv);
    }
    if (!listing && std::getenv(zolve::testing::kSessionBusVariable) == nullptr) {
        ::setenv(zolve::testing::kSessionBusVariable, "1", 1);
        return exec_with(
            {"dbus-run-session", std::string("--config-file=") + ZOLVE_TEST_SESSION_BUS_CONF, "--"},
            argc, argv);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
