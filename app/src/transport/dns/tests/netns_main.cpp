// Entry of test binaries that start servers: re-runs itself inside a network
// namespace of its own with only loopback up, so nothing it does can reach
// another host or the machine's resolver. Where namespaces are not permitted
// the tests run unchanged and skip themselves (see netns.hpp).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "netns.hpp"

namespace zolve::dns::testing_support {

bool in_private_netns() {
    return std::getenv("ZOLVE_TEST_NETNS") != nullptr;
}

}  // namespace zolve::dns::testing_support

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) {
            listing = true;
        }
    }
    if (!listing && std::getenv("ZOLVE_TEST_NETNS") == nullptr &&
        std::getenv("ZOLVE_TEST_NETNS_TRIED") == nullptr) {
        setenv("ZOLVE_TEST_NETNS_TRIED", "1", 1);
        if (std::system("unshare -n true >/dev/null 2>&1") == 0) {
            setenv("ZOLVE_TEST_NETNS", "1", 1);
            std::vector<char*> args{
                const_cast<char*>("unshare"), const_cast<char*>("-n"), const_cast<char*>("--"),
                const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                // Without loopback the servers cannot listen: skip then.
                const_cast<char*>(
                    "ip link set lo up || unset ZOLVE_TEST_NETNS; exec \"$0\" \"$@\"")};
            for (int i = 0; i < argc; ++i) {
                args.push_back(argv[i]);
            }
            args.push_back(nullptr);
            execvp("unshare", args.data());
            unsetenv("ZOLVE_TEST_NETNS");  // exec failed: run here and skip
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
