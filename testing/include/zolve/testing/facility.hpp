#pragma once

// A test that needs something of the machine (a namespace, a bus, root, a
// program) skips where it is missing. With ZOLVE_REQUIRE_FACILITIES=1 in the
// environment, as CI runs the tests, it fails instead and names what is
// missing, so that a green run means that every test ran. Scripts use
// testing/facility.sh, which does the same.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace zolve::testing {

inline constexpr const char* kRequireFacilitiesVariable = "ZOLVE_REQUIRE_FACILITIES";

inline bool facilities_required() {
    const char* value = std::getenv(kRequireFacilitiesVariable);
    return value != nullptr && std::string_view(value) == "1";
}

}  // namespace zolve::testing

// Ends the test (or its SetUp) for want of `facility`, which reads after
// "needs": "dbus-run-session", "root to connect as other users".
#define ZOLVE_MISSING_FACILITY(facility)                                                 \
    do {                                                                                 \
        if (::zolve::testing::facilities_required()) {                                   \
            GTEST_FAIL() << "missing facility: " << (facility) << " ("                   \
                         << ::zolve::testing::kRequireFacilitiesVariable << "=1)";       \
        }                                                                                \
        GTEST_SKIP() << "needs " << (facility);                                          \
    } while (false)
