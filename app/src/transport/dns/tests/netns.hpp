#pragma once

namespace zolve::dns::testing_support {

// Whether this process runs in the private network namespace that
// netns_main.cpp sets up; tests that start servers skip otherwise.
bool in_private_netns();

}  // namespace zolve::dns::testing_support

#define ZOLVE_REQUIRE_NETNS()                                                                 \
    do {                                                                                      \
        if (!::zolve::dns::testing_support::in_private_netns()) {                             \
            GTEST_SKIP() << "needs a private network namespace (unshare -n is not permitted " \
                            "here); these tests start DNS servers on loopback";               \
        }                                                                                     \
    } while (false)
