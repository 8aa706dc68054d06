/*
 * Checks the rtnetlink request builders and reply parsers of netlink_messages at the byte level,
 * reading results back with libmnl. Request tests build a message, then read its nlmsghdr, the
 * fixed rtmsg or ifinfomsg after it, and its attributes keyed by type. Reply tests use Reply to
 * assemble kernel-style messages in a zeroed buffer and feed them to classify, split,
 * parse_route_row, parse_route and parse_link. They cover well-formed, truncated and refused
 * input.
 */
#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>

#include "zolve/service/linux/network/netlink_messages.hpp"

namespace zolve::platform_linux::netlink {
namespace {

using platform::Ipv4Address;

// Takes the first bytes of the message as its netlink header; a built Message always starts with
// one.
const nlmsghdr* header_of(const Message& message) {
    return reinterpret_cast<const nlmsghdr*>(message.data());
}

// The attributes of a built message, by type, as raw payload bytes.
std::map<std::uint16_t, std::vector<char>> attributes_of(const Message& message,
                                                         std::size_t fixed) {
    // Keyed by attribute type; a repeated type keeps only its last payload, since assign replaces
    // the earlier one.
    std::map<std::uint16_t, std::vector<char>> found;
    // Captureless so it converts to the plain callback pointer mnl_attr_parse takes; the map
    // arrives through the void* data argument.
    auto keep = [](const nlattr* attribute, void* data) {
        auto& map = *static_cast<std::map<std::uint16_t, std::vector<char>>*>(data);
        const auto* bytes = static_cast<const char*>(mnl_attr_get_payload(attribute));
        map[mnl_attr_get_type(attribute)].assign(bytes,
                                                 bytes + mnl_attr_get_payload_len(attribute));
        return MNL_CB_OK;
    };
    // fixed is the size of the family header after nlmsghdr, so parsing starts at the first
    // attribute; a negative result marks a broken attribute run and fails the test without
    // stopping it, returning whatever was collected.
    EXPECT_GE(mnl_attr_parse(header_of(message), static_cast<unsigned>(fixed), keep, &found), 0);
    return found;
}

// Host byte order, the same as mnl_attr_put_u32 writes, so u32 attributes compare byte for byte.
std::vector<char> u32_bytes(std::uint32_t value) {
    std::vector<char> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

std::vector<char> address_bytes(Ipv4Address address) {
    return {address.octets.begin(), address.octets.end()};
}

// Copied out with memcpy rather than cast, so the rtmsg needs no particular alignment inside the
// message bytes.
rtmsg route_header(const Message& message) {
    rtmsg route;
    std::memcpy(&route, mnl_nlmsg_get_payload(header_of(message)), sizeof route);
    return route;
}

TEST(NetlinkRequests, RouteGetAsksForTheDestinationAsAHostRoute) {
    const Message message = route_get_request(Ipv4Address{{203, 0, 113, 5}}, 7);
    // Asserted first so the reads below stay inside the buffer: the header length must cover the
    // whole message and nothing past it.
    ASSERT_EQ(header_of(message)->nlmsg_len, message.size());
    EXPECT_EQ(header_of(message)->nlmsg_type, RTM_GETROUTE);
    EXPECT_EQ(header_of(message)->nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
    EXPECT_EQ(header_of(message)->nlmsg_seq, 7u);
    EXPECT_EQ(route_header(message).rtm_family, AF_INET);
    EXPECT_EQ(route_header(message).rtm_dst_len, 32);
    const auto attributes = attributes_of(message, sizeof(rtmsg));
    EXPECT_EQ(attributes.at(RTA_DST), address_bytes(Ipv4Address{{203, 0, 113, 5}}));
}

TEST(NetlinkRequests, RouteChangesCarryTheRowOfTheMainTable) {
    struct Case {
        RouteChange change;
        RouteRow row;
        std::uint16_t type;
        std::uint16_t flags;
        std::uint8_t scope;
        bool gateway;
    };
    // The add has a gateway and must create a new row without replacing one; the remove has an
    // empty next hop, so it expects link scope and no RTA_GATEWAY.
    const Case cases[] = {
        {RouteChange::add,
         {{{198, 51, 100, 7}}, 32, 4, {{192, 0, 2, 1}}, 1},
         RTM_NEWROUTE,
         NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL,
         RT_SCOPE_UNIVERSE,
         true},
        {RouteChange::remove,
         {{{128, 0, 0, 0}}, 1, 9, {}, 1},
         RTM_DELROUTE,
         NLM_F_REQUEST | NLM_F_ACK,
         RT_SCOPE_LINK,
         false},
    };
    for (const Case& c : cases) {
        // Tags any failure with the message type, so the two cases can be told apart.
        SCOPED_TRACE(c.type);
        const Message message = route_change_request(c.change, c.row, 3);
        EXPECT_EQ(header_of(message)->nlmsg_type, c.type);
        EXPECT_EQ(header_of(message)->nlmsg_flags, c.flags);
        const rtmsg route = route_header(message);
        EXPECT_EQ(route.rtm_family, AF_INET);
        EXPECT_EQ(route.rtm_dst_len, c.row.prefix_length);
        EXPECT_EQ(route.rtm_table, RT_TABLE_MAIN);
        EXPECT_EQ(route.rtm_protocol, kRouteProtocol);
        EXPECT_EQ(route.rtm_scope, c.scope);
        EXPECT_EQ(route.rtm_type, RTN_UNICAST);
        const auto attributes = attributes_of(message, sizeof(rtmsg));
        EXPECT_EQ(attributes.at(RTA_DST), address_bytes(c.row.destination));
        EXPECT_EQ(attributes.at(RTA_OIF), u32_bytes(c.row.interface_index));
        EXPECT_EQ(attributes.at(RTA_PRIORITY), u32_bytes(1));
        EXPECT_EQ(attributes.contains(RTA_GATEWAY), c.gateway);
        if (c.gateway) {
            EXPECT_EQ(attributes.at(RTA_GATEWAY), address_bytes(c.row.next_hop));
        }
    }
}

// A single link names its index in ifinfomsg and asks for an ack; the dump sets NLM_F_DUMP instead
// of NLM_F_ACK.
TEST(NetlinkRequests, LinkRequestsNameOneIndexOrDumpAll) {
    const Message one = link_get_request(12, 1);
    EXPECT_EQ(header_of(one)->nlmsg_type, RTM_GETLINK);
    EXPECT_EQ(header_of(one)->nlmsg_flags, NLM_F_REQUEST | NLM_F_ACK);
    ifinfomsg link;
    std::memcpy(&link, mnl_nlmsg_get_payload(header_of(one)), sizeof link);
    EXPECT_EQ(link.ifi_index, 12);

    const Message all = link_dump_request(2);
    EXPECT_EQ(header_of(all)->nlmsg_type, RTM_GETLINK);
    EXPECT_EQ(header_of(all)->nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
}

// Builds a kernel-style message for the parsers.
class Reply {
  public:
    // The 1024 zero bytes leave room for the header, one extra header and a few attributes;
    // mnl_nlmsg_put_header sets nlmsg_len to the bare header size and each later put grows it.
    // header_ points into buffer_, which is declared first and so exists before header_ is set.
    explicit Reply(std::uint16_t type)
        : buffer_(1024, '\0'), header_(mnl_nlmsg_put_header(buffer_.data())) {
        header_->nlmsg_type = type;
    }
    // Appends a zeroed fixed header of type T at the current end of the message and returns it for
    // filling, so it must come before any attribute is put.
    template <typename T>
    T& extra() {
        return *static_cast<T*>(mnl_nlmsg_put_extra_header(header_, sizeof(T)));
    }
    nlmsghdr* header() { return header_; }
    // Cuts the buffer to nlmsg_len, dropping the unused zeros, so the parsers see exactly one
    // message.
    Message done() {
        buffer_.resize(header_->nlmsg_len);
        return buffer_;
    }

  private:
    Message buffer_;
    nlmsghdr* header_;
};

// The code goes into nlmsgerr.error: 0 reads as an ack, a negative errno as a failure; the echoed
// request header stays zeroed.
Message error_reply(int code) {
    Reply reply(NLMSG_ERROR);
    reply.extra<nlmsgerr>().error = code;
    return reply.done();
}

TEST(NetlinkReplies, ClassifiesAcksFailuresAndTheEndOfADump) {
    EXPECT_TRUE(std::holds_alternative<Ack>(classify(error_reply(0))));
    const auto failure = classify(error_reply(-ESRCH));
    ASSERT_TRUE(std::holds_alternative<Failure>(failure));
    EXPECT_EQ(std::get<Failure>(failure).error, ESRCH);
    EXPECT_TRUE(std::holds_alternative<Done>(classify(Reply(NLMSG_DONE).done())));
    Reply failed_dump(NLMSG_DONE);
    // A negative int right after an NLMSG_DONE header is a dump that ended in error; classify
    // reports its positive errno.
    failed_dump.extra<int>() = -EINTR;
    const auto dump = classify(failed_dump.done());
    ASSERT_TRUE(std::holds_alternative<Failure>(dump));
    EXPECT_EQ(std::get<Failure>(dump).error, EINTR);
    EXPECT_TRUE(std::holds_alternative<Payload>(classify(Reply(RTM_NEWLINK).done())));
    // A code without a positive form does not overflow.
    const auto lowest = classify(error_reply(std::numeric_limits<int>::min()));
    ASSERT_TRUE(std::holds_alternative<Failure>(lowest));
    // The magnitude of INT_MIN does not fit in int, so the expected error is clamped to INT_MAX.
    EXPECT_EQ(std::get<Failure>(lowest).error, std::numeric_limits<int>::max());

    // Two bytes short of a full nlmsgerr leaves the code unreadable, so this must be Malformed,
    // not an ack.
    Message truncated = error_reply(0);
    truncated.resize(truncated.size() - 2);
    EXPECT_TRUE(std::holds_alternative<Malformed>(classify(truncated)));
    // An NLMSG_ERROR with only its netlink header carries no code at all.
    Message no_code = Reply(NLMSG_ERROR).done();
    EXPECT_TRUE(std::holds_alternative<Malformed>(classify(no_code)));
}

TEST(NetlinkReplies, SplitKeepsWholeMessagesOnly) {
    // Two whole messages back to back, followed by three bytes too few to form a header, which
    // split must drop.
    Message datagram = error_reply(0);
    const Message second = Reply(NLMSG_DONE).done();
    datagram.insert(datagram.end(), second.begin(), second.end());
    datagram.insert(datagram.end(), {'\x40', '\0', '\0'});  // a cut-off header
    const auto messages = split(datagram);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<Ack>(classify(messages[0])));
    EXPECT_TRUE(std::holds_alternative<Done>(classify(messages[1])));

    // A length of 2 GiB or more is no message, though libmnl's signed check
    // would take it.
    Message huge = error_reply(0);
    // Written over nlmsg_len, the header's first field, so the declared length goes far past the
    // buffer: split keeps nothing and classify reports Malformed.
    const std::uint32_t length = 0xFFFF2224;
    std::memcpy(huge.data(), &length, sizeof length);
    EXPECT_TRUE(split(huge).empty());
    EXPECT_TRUE(std::holds_alternative<Malformed>(classify(huge)));
}

TEST(NetlinkReplies, DumpedRouteRowsGiveTheirTableAndEveryField) {
    const auto dumped = [](std::uint8_t prefix, std::optional<std::uint32_t> priority,
                           bool gateway) {
        Reply reply(RTM_NEWROUTE);
        auto& route = reply.extra<rtmsg>();
        route.rtm_family = AF_INET;
        route.rtm_dst_len = prefix;
        route.rtm_table = RT_TABLE_MAIN;
        route.rtm_protocol = RTPROT_DHCP;
        const auto destination = address_bytes(Ipv4Address{{128, 0, 0, 0}});
        mnl_attr_put(reply.header(), RTA_DST, 4, destination.data());
        mnl_attr_put_u32(reply.header(), RTA_OIF, 3);
        if (gateway) {
            const auto address = address_bytes(Ipv4Address{{192, 0, 2, 1}});
            mnl_attr_put(reply.header(), RTA_GATEWAY, 4, address.data());
        }
        if (priority) {
            mnl_attr_put_u32(reply.header(), RTA_PRIORITY, *priority);
        }
        return reply.done();
    };
    // Prefix 1, priority 5 and a gateway: every field comes back, with table and protocol reported
    // beside the row.
    const auto row = parse_route_row(dumped(1, 5, true));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->table, RT_TABLE_MAIN);
    EXPECT_EQ(row->protocol, RTPROT_DHCP);
    EXPECT_EQ(row->row,
              (RouteRow{Ipv4Address{{128, 0, 0, 0}}, 1, 3, Ipv4Address{{192, 0, 2, 1}}, 5}));
    // No priority attribute: metric 0; no gateway: on-link.
    EXPECT_EQ(parse_route_row(dumped(1, std::nullopt, false))->row,
              (RouteRow{Ipv4Address{{128, 0, 0, 0}}, 1, 3, Ipv4Address{}, 0}));
    // A prefix of 33 exceeds IPv4's 32 bits, so the row is refused; an error reply holds no route
    // at all.
    EXPECT_FALSE(parse_route_row(dumped(33, 1, true)));
    EXPECT_FALSE(parse_route_row(error_reply(0)));
}

// Each attribute is put only when given, so a test can leave out the interface, gateway or source,
// or pass a gateway of the wrong length.
Message route_reply(std::optional<std::uint32_t> oif, std::vector<char> gateway,
                    std::vector<char> source) {
    Reply reply(RTM_NEWROUTE);
    reply.extra<rtmsg>().rtm_family = AF_INET;
    if (oif) {
        mnl_attr_put_u32(reply.header(), RTA_OIF, *oif);
    }
    if (!gateway.empty()) {
        mnl_attr_put(reply.header(), RTA_GATEWAY, gateway.size(), gateway.data());
    }
    if (!source.empty()) {
        mnl_attr_put(reply.header(), RTA_PREFSRC, source.size(), source.data());
    }
    return reply.done();
}

TEST(NetlinkReplies, RouteReplyGivesInterfaceGatewayAndSource) {
    const auto gateway = address_bytes(Ipv4Address{{192, 0, 2, 1}});
    const auto source = address_bytes(Ipv4Address{{192, 0, 2, 2}});
    EXPECT_EQ(parse_route(route_reply(4, gateway, source)),
              (RouteLookup{4, Ipv4Address{{192, 0, 2, 1}}, Ipv4Address{{192, 0, 2, 2}}}));
    // On-link: no gateway attribute.
    EXPECT_EQ(parse_route(route_reply(4, {}, source)),
              (RouteLookup{4, Ipv4Address{}, Ipv4Address{{192, 0, 2, 2}}}));
    // Without RTA_OIF there is no interface, and a 3-byte gateway is no IPv4 address: both replies
    // are refused.
    EXPECT_FALSE(parse_route(route_reply(std::nullopt, gateway, source)));
    EXPECT_FALSE(parse_route(route_reply(4, {1, 2, 3}, source)));
    EXPECT_FALSE(parse_route(error_reply(0)));
}

// Always index 5; the name is put with its terminating zero, and the operational state only when
// given.
Message link_reply(std::uint32_t flags, std::optional<std::uint8_t> operstate, const char* name) {
    Reply reply(RTM_NEWLINK);
    auto& link = reply.extra<ifinfomsg>();
    link.ifi_index = 5;
    link.ifi_flags = flags;
    if (name != nullptr) {
        mnl_attr_put_strz(reply.header(), IFLA_IFNAME, name);
    }
    if (operstate) {
        mnl_attr_put_u8(reply.header(), IFLA_OPERSTATE, *operstate);
    }
    return reply.done();
}

TEST(NetlinkReplies, LinkIsUpWhenAdministrativelyUpWithCarrier) {
    struct Case {
        std::uint32_t flags;
        std::optional<std::uint8_t> operstate;
        bool up;
    };
    // Glibc's <net/if.h> and the kernel's <linux/if.h> put these flags in two
    // different enumerations, depending on which of them came first.
    constexpr std::uint32_t up = IFF_UP;
    constexpr std::uint32_t lower_up = IFF_LOWER_UP;
    // These cases expect up only when IFF_UP and IFF_LOWER_UP are both set and the operational
    // state is UP, UNKNOWN or absent; DORMANT or DOWN makes it down even with both flags.
    const Case cases[] = {
        {up | lower_up, IF_OPER_UP, true},
        {up | lower_up, IF_OPER_UNKNOWN, true},  // a TUN that is up
        {up | lower_up, std::nullopt, true},
        {up, IF_OPER_DOWN, false},
        {lower_up, IF_OPER_UNKNOWN, false},
        {up | lower_up, IF_OPER_DORMANT, false},
        {0, IF_OPER_DOWN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const auto info = parse_link(link_reply(c.flags, c.operstate, "Zolve"));
        ASSERT_TRUE(info);
        EXPECT_EQ(*info, (LinkInfo{5, "Zolve", c.up}));
    }
}

TEST(NetlinkReplies, LinkWithoutNameHasNoneAndABadNameIsRefused) {
    // A reply without IFLA_IFNAME still parses, with an empty name.
    const auto nameless = parse_link(link_reply(IFF_UP, std::nullopt, nullptr));
    ASSERT_TRUE(nameless);
    EXPECT_FALSE(nameless->name);

    Reply reply(RTM_NEWLINK);
    reply.extra<ifinfomsg>();
    mnl_attr_put(reply.header(), IFLA_IFNAME, 3, "abc");  // no terminating zero
    // The unterminated name makes the whole reply refused rather than read past its payload.
    EXPECT_FALSE(parse_link(reply.done()));
}

}  // namespace
}  // namespace zolve::platform_linux::netlink
