#pragma once

// The entry of test binaries that start servers or change links: it re-runs
// the binary inside a network namespace of its own with only loopback up, so
// nothing a test does can reach another host or the machine's resolver.
// Link zolve_testing_netns_main (the whole binary in one namespace) or
// zolve_testing_netns_per_test_main (each test in a fresh namespace, for tests
// that leave links, tables or rules behind). Where namespaces are not
// permitted the tests run unchanged and skip themselves (ZOLVE_REQUIRE_NETNS);
// where facilities are required (zolve/testing/facility.hpp) the entry fails.

#include "zolve/testing/facility.hpp"

namespace zolve::testing {

enum class NetnsMode {
    kWholeBinary,
    kEachTest,
};

// Whether this process runs in the private network namespace the entry set up.
bool in_private_netns();

// Runs the GoogleTest cases of this binary in the way `mode` says; the result
// is the process's exit status.
int run_tests_in_netns(int argc, char** argv, NetnsMode mode);

}  // namespace zolve::testing

#define ZOLVE_REQUIRE_NETNS()                                                                \
    do {                                                                                     \
        if (!::zolve::testing::in_private_netns()) {                                         \
            ZOLVE_MISSING_FACILITY(                                                          \
                "a private network namespace (unshare -n with loopback up is not permitted " \
                "here)");                                                                    \
        }                                                                                    \
    } while (false)
