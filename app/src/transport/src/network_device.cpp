/*
 * Finds the name of the network interface that holds a given IPv4 address by walking the interface
 * list from getifaddrs and comparing each IPv4 entry. It yields nullopt when the list cannot be
 * read or no entry matches.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

#include "zolve/transport/speed_test_clients.hpp"

namespace zolve::transport {

std::optional<std::string> device_holding(const text::Ipv4Address& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<std::string> device;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_name == nullptr) {
            continue;
        }
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, entry->ifa_addr, sizeof ipv4);
        if (ntohl(ipv4.sin_addr.s_addr) == address.to_u32()) {
            device = entry->ifa_name;
            break;
        }
    }
    // The list is freed whether or not a match was found; `device` holds its own copy of the name,
    // so it outlives the list.
    freeifaddrs(list);
    return device;
}

}  // namespace zolve::transport
