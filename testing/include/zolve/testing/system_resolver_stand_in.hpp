#pragma once

#include <set>
#include <string>

namespace zolve::testing {

// Test binaries that link system_resolver_stand_in.cpp replace the C
// library's getaddrinfo with one that records the name and fails, so a
// lookup through the system resolver can never leave the process.

// Every name handed to the system resolver by anything in this process.
std::multiset<std::string> system_lookups();

}  // namespace zolve::testing
