// Entry of the window tests: re-runs the binary through window_env.sh, which
// gives it a network namespace of its own, a private X server and a window
// manager.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::string_view(argv[i]).starts_with("--gtest_list_tests");
    }
    if (!listing && std::getenv("ZOLVE_WINDOW_ENV") == nullptr) {
        std::vector<char*> args{const_cast<char*>(ZOLVE_WINDOW_ENV_SCRIPT)};
        for (int i = 0; i < argc; ++i) {
            args.push_back(argv[i]);
        }
        args.push_back(nullptr);
        execv(ZOLVE_WINDOW_ENV_SCRIPT, args.data());
        return 127;
    }
    if (const char* uid = std::getenv("ZOLVE_WINDOW_TEST_UID");
        uid != nullptr && std::to_string(getuid()) != uid) {
        std::fprintf(stderr, "meant to run as uid %s, runs as %u\n", uid, getuid());
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
