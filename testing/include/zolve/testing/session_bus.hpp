#pragma once

// For tests linked with zolve_testing_session_bus_main: whether they run on
// the private session bus that the entry started.

#include <cstdlib>

namespace zolve::testing {

// Set by the entry for the run on its bus.
inline constexpr const char* kSessionBusVariable = "ZOLVE_TEST_SESSION_BUS";

inline bool on_private_session_bus() {
    return std::getenv(kSessionBusVariable) != nullptr &&
           std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
}

}  // namespace zolve::testing
