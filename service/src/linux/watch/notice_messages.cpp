/*
 * Turns the bytes of rtnetlink datagrams into the watch's raw notices, and single route messages
 * into rows for IPv4 default routes, then picks the best such row outside the tunnel.
 * parse_notices walks each whole message that netlink::split yields and keeps link messages with a
 * positive index and IPv4 route messages outside the local table. parse_default_route accepts only
 * a unicast IPv4 default route of the main table that names an output interface.
 * best_default_route takes the rows it produced and returns the lowest metric whose interface is
 * not the tunnel.
 */
#include "zolve/service/linux/watch/notice_messages.hpp"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

#include "zolve/service/linux/network/netlink_messages.hpp"

namespace zolve::platform_linux {

namespace {

// Reads the first bytes as a netlink header with no check of the span's size.
const nlmsghdr* header_of(std::span<const char> message) {
    return reinterpret_cast<const nlmsghdr*>(message.data());
}

// The route header of an IPv4 route message, when the message holds one.
std::optional<rtmsg> route_header(std::span<const char> message) {
    const nlmsghdr* header = header_of(message);
    // A message too short to hold a whole rtmsg after its header gives nothing, rather than being
    // read past its end.
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
        return std::nullopt;
    }
    rtmsg route;
    // The payload is copied into a local, so its fields are read without relying on the buffer's
    // alignment.
    std::memcpy(&route, mnl_nlmsg_get_payload(header), sizeof route);
    // Only IPv4 passes, so an AF_INET6 route message yields nothing in either parser.
    if (route.rtm_family != AF_INET) {
        return std::nullopt;
    }
    return route;
}

bool is_default_route(const rtmsg& route) {
    return route.rtm_dst_len == 0 && route.rtm_table != RT_TABLE_LOCAL;
}

std::optional<platform::InterfaceIndex> link_index(std::span<const char> message) {
    const nlmsghdr* header = header_of(message);
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
        return std::nullopt;
    }
    ifinfomsg link;
    std::memcpy(&link, mnl_nlmsg_get_payload(header), sizeof link);
    // An index of zero or below names no interface, so no Link notice is made for it.
    if (link.ifi_index <= 0) {
        return std::nullopt;
    }
    return static_cast<platform::InterfaceIndex>(link.ifi_index);
}

platform::Ipv4Address address_of(const nlattr* attribute) {
    platform::Ipv4Address address;
    // A missing gateway, or one whose payload is not 4 bytes, leaves the address
    // default-constructed, as for an on-link route.
    if (attribute != nullptr && mnl_attr_get_payload_len(attribute) == 4) {
        std::memcpy(address.octets.data(), mnl_attr_get_payload(attribute), 4);
    }
    return address;
}

}  // namespace

std::vector<watch::RawNotice> parse_notices(std::span<const char> datagram) {
    std::vector<watch::RawNotice> notices;
    // Only whole messages come back from split, so a datagram cut short loses its last, partial
    // message.
    for (const auto message : netlink::split(datagram)) {
        // Other types, such as RTM_NEWADDR, add nothing.
        switch (header_of(message)->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
                if (const auto index = link_index(message)) {
                    notices.emplace_back(watch::raw_notice::Link{*index});
                }
                break;
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
                // Which route matters depends on the connection (its server,
                // its physical link), which the socket does not know; the
                // watch re-checks after a burst, so every route counts.
                if (const auto route = route_header(message);
                    route && route->rtm_table != RT_TABLE_LOCAL) {
                    // Each qualifying message adds its own empty Route, so four route messages
                    // give four equal notices.
                    notices.emplace_back(watch::raw_notice::Route{});
                }
                break;
            default:
                break;
        }
    }
    return notices;
}

std::optional<DefaultRouteRow> parse_default_route(std::span<const char> message) {
    // Only RTM_NEWROUTE becomes a row; a deletion message gives nothing here.
    if (header_of(message)->nlmsg_type != RTM_NEWROUTE) {
        return std::nullopt;
    }
    const auto route = route_header(message);
    // Types other than unicast, such as RTN_UNREACHABLE, have no gateway to use and are dropped.
    if (!route || !is_default_route(*route) || route->rtm_type != RTN_UNICAST) {
        return std::nullopt;
    }
    // Indexed by attribute type and value-initialised, so an absent attribute reads as null; a
    // repeated type keeps the last one seen.
    std::array<const nlattr*, RTA_MAX + 1> attributes{};
    const auto collect = [](const nlattr* attribute, void* data) -> int {
        auto& found = *static_cast<std::array<const nlattr*, RTA_MAX + 1>*>(data);
        const int type = mnl_attr_get_type(attribute);
        // Types above RTA_MAX are skipped rather than written past the end of the array.
        if (type >= 0 && type <= RTA_MAX) {
            found[static_cast<std::size_t>(type)] = attribute;
        }
        return MNL_CB_OK;
    };
    // Attributes start after the rtmsg; a malformed attribute rejects the whole message.
    if (mnl_attr_parse(header_of(message), sizeof(rtmsg), collect, &attributes) < 0) {
        return std::nullopt;
    }
    // rtm_table holds only 8 bits, so a 4-byte RTA_TABLE, when present, decides the table instead.
    std::uint32_t table = route->rtm_table;
    if (const nlattr* attribute = attributes[RTA_TABLE];
        attribute != nullptr && mnl_attr_get_payload_len(attribute) == 4) {
        table = mnl_attr_get_u32(attribute);
    }
    const nlattr* oif = attributes[RTA_OIF];
    // A table of 100 or a missing output interface both give nothing.
    if (table != RT_TABLE_MAIN || oif == nullptr || mnl_attr_get_payload_len(oif) != 4) {
        return std::nullopt;
    }
    DefaultRouteRow row;
    row.interface_index = mnl_attr_get_u32(oif);
    row.gateway = address_of(attributes[RTA_GATEWAY]);
    row.source = address_of(attributes[RTA_PREFSRC]);
    // Without a priority the metric keeps its default, 0 in the tests' expected rows.
    if (const nlattr* priority = attributes[RTA_PRIORITY];
        priority != nullptr && mnl_attr_get_payload_len(priority) == 4) {
        row.metric = mnl_attr_get_u32(priority);
    }
    return row;
}

std::optional<platform::BestRoute> best_default_route(const std::vector<DefaultRouteRow>& rows,
                                                      platform::InterfaceIndex tunnel) {
    const DefaultRouteRow* best = nullptr;
    for (const auto& row : rows) {
        // Strict less-than keeps the first of equal metrics. Example: metrics 600 on 3, 0 on
        // tunnel 7, 100 on 2 give the row on 2.
        if (row.interface_index != tunnel && (best == nullptr || row.metric < best->metric)) {
            best = &row;
        }
    }
    // No rows, or rows all on the tunnel, give nothing.
    if (best == nullptr) {
        return std::nullopt;
    }
    return platform::BestRoute{best->interface_index, best->gateway, best->source};
}

}  // namespace zolve::platform_linux
