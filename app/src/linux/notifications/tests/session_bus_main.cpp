// Entry of the notification tests: re-runs itself on a session bus of its
// own (dbus-run-session with a configuration that starts no service), so
// the machine's own bus and notification daemon are never touched. Without
// dbus-run-session the tests run unchanged and skip themselves.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) {
            listing = true;
        }
    }
    if (!listing && std::getenv("ZOLVE_TEST_SESSION_BUS") == nullptr) {
        setenv("ZOLVE_TEST_SESSION_BUS", "1", 1);
        std::string config = std::string("--config-file=") + ZOLVE_TEST_SESSION_BUS_CONF;
        std::vector<char*> args{const_cast<char*>("dbus-run-session"), config.data(),
                                const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        unsetenv("ZOLVE_TEST_SESSION_BUS");  // exec failed: run here and skip
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
