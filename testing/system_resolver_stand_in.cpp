/*
 * Replaces getaddrinfo and records each name it is asked for.
 */
#include "zolve/testing/system_resolver_stand_in.hpp"

#include <netdb.h>

#include <mutex>

namespace {

std::mutex lookups_mutex;
std::multiset<std::string> lookups;

}  // namespace

extern "C" int getaddrinfo(const char* node, const char*, const struct addrinfo*,
                           struct addrinfo** result) {
    std::lock_guard lock(lookups_mutex);
    // A null node is recorded as an empty name.
    lookups.insert(node != nullptr ? node : "");
    *result = nullptr;
    return EAI_NONAME;
}

namespace zolve::testing {

// Returns a copy taken under the lock.
std::multiset<std::string> system_lookups() {
    std::lock_guard lock(lookups_mutex);
    return lookups;
}

}  // namespace zolve::testing
