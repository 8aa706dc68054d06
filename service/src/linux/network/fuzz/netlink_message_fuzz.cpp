// Feeds arbitrary datagrams, as the kernel's rtnetlink socket hands them over,
// through the reply splitting and the route and link parsers. Besides crashes
// it stops on broken promises: every message lies inside the datagram and
// holds its whole header, and a parsed route is a real IPv4 prefix.

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "zolve/service/linux/network/netlink_messages.hpp"

namespace {

[[noreturn]] void broken(const char* promise) {
    std::fprintf(stderr, "netlink_message_fuzz: %s\n", promise);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zolve::platform_linux;
    const std::span<const char> datagram(reinterpret_cast<const char*>(data), size);
    for (const auto message : netlink::split(datagram)) {
        if (message.data() < datagram.data() ||
            message.data() + message.size() > datagram.data() + datagram.size() ||
            message.size() < sizeof(nlmsghdr)) {
            broken("a message lies outside the datagram");
        }
        (void)netlink::classify(message);
        (void)netlink::parse_route(message);
        (void)netlink::parse_link(message);
        if (const auto listed = netlink::parse_route_row(message);
            listed && listed->row.prefix_length > 32) {
            broken("a route longer than 32 bits");
        }
    }
    // A datagram that is one message to the parsers as it is.
    (void)netlink::classify(datagram);
    (void)netlink::parse_route_row(datagram);
    return 0;
}
