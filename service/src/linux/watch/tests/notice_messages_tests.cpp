// The notice socket's messages as bytes: which ones are notices, and which
// default route is the physical network's.

#include <gtest/gtest.h>
#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "zolve/service/linux/watch/notice_messages.hpp"

namespace zolve::platform_linux {
namespace {

using watch::RawNotice;
namespace raw = watch::raw_notice;

struct RouteFields {
    std::uint16_t type = RTM_NEWROUTE;
    std::uint8_t family = AF_INET;
    std::uint8_t dst_len = 0;
    std::uint8_t table = RT_TABLE_MAIN;
    std::uint8_t route_type = RTN_UNICAST;
    // An empty optional leaves that attribute out of the message.
    std::optional<std::uint32_t> oif = 2;
    std::optional<std::array<std::uint8_t, 4>> gateway = std::array<std::uint8_t, 4>{10, 0, 0, 1};
    std::optional<std::uint32_t> priority;
};

// The default row with one change.
template <typename F>
RouteFields with(F change) {
    // Starts from the defaults and applies one change, so each case states only how it differs.
    RouteFields fields;
    change(fields);
    return fields;
}

// Builds each netlink message alone in scratch_ and appends it whole to bytes_, so bytes() is a
// datagram of many messages and last() is the newest one by itself.
class Datagram {
  public:
    Datagram& route(const RouteFields& fields) {
        nlmsghdr* header = put(fields.type);
        // The rtmsg sits right after the header; each attribute put afterwards grows nlmsg_len.
        auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(rtmsg)));
        route->rtm_family = fields.family;
        route->rtm_dst_len = fields.dst_len;
        route->rtm_table = fields.table;
        route->rtm_type = fields.route_type;
        if (fields.oif) {
            mnl_attr_put_u32(header, RTA_OIF, *fields.oif);
        }
        if (fields.gateway) {
            // The gateway goes in as 4 raw bytes, the length address_of accepts.
            mnl_attr_put(header, RTA_GATEWAY, 4, fields.gateway->data());
        }
        if (fields.priority) {
            mnl_attr_put_u32(header, RTA_PRIORITY, *fields.priority);
        }
        return done(header);
    }
    Datagram& link(std::uint16_t type, int index) {
        nlmsghdr* header = put(type);
        auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
        link->ifi_index = index;
        return done(header);
    }
    Datagram& address() {
        nlmsghdr* header = put(RTM_NEWADDR);
        // A zeroed ifaddrmsg is enough, since only the message type matters to parse_notices.
        mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg));
        return done(header);
    }
    std::span<const char> bytes() const { return bytes_; }
    std::span<const char> last() const { return std::span<const char>(bytes_).subspan(last_); }

  private:
    nlmsghdr* put(std::uint16_t type) {
        // Zeroed afresh for each message so nothing of the previous one remains, and large enough
        // for the header, the fixed header and every attribute.
        scratch_.assign(static_cast<std::size_t>(MNL_SOCKET_BUFFER_SIZE), 0);
        nlmsghdr* header = mnl_nlmsg_put_header(scratch_.data());
        header->nlmsg_type = type;
        return header;
    }
    Datagram& done(nlmsghdr* header) {
        // The new message's offset is kept before appending, for last().
        last_ = bytes_.size();
        bytes_.insert(bytes_.end(), scratch_.data(), scratch_.data() + header->nlmsg_len);
        return *this;
    }
    std::vector<char> scratch_;
    std::vector<char> bytes_;
    std::size_t last_ = 0;
};

// Nine messages: two links, six routes and one address; the IPv6 route, the local-table route and
// the address give nothing.
TEST(NoticeMessages, LinksAndRoutesAreNoticesAndTheRestIsNot) {
    Datagram datagram;
    datagram.link(RTM_NEWLINK, 4)
        .link(RTM_DELLINK, 5)
        .route({})
        .route(with([](RouteFields& f) {
            f.type = RTM_DELROUTE;
            f.oif = std::nullopt;
            f.gateway = std::nullopt;
        }))
        .route(with([](RouteFields& f) { f.dst_len = 32; }))            // a host route
        .route(with([](RouteFields& f) { f.table = 100; }))             // a rule's table
        .route(with([](RouteFields& f) { f.family = AF_INET6; }))       // not IPv4
        .route(with([](RouteFields& f) { f.table = RT_TABLE_LOCAL; }))  // the local table
        .address();
    // The deletion without attributes, the host route and the table-100 route still count, giving
    // four Route notices after the two links.
    EXPECT_EQ(parse_notices(datagram.bytes()),
              (std::vector<RawNotice>{raw::Link{4}, raw::Link{5}, raw::Route{}, raw::Route{},
                                      raw::Route{}, raw::Route{}}));
}

TEST(NoticeMessages, CutShortDatagramGivesOnlyItsWholeMessages) {
    Datagram datagram;
    datagram.link(RTM_NEWLINK, 4).route({});
    const auto bytes = datagram.bytes();
    // Dropping the last 3 bytes cuts the route message, so only the link notice survives.
    EXPECT_EQ(parse_notices(bytes.first(bytes.size() - 3)), (std::vector<RawNotice>{raw::Link{4}}));
}

struct DefaultRouteCase {
    std::string name;
    RouteFields fields;
    std::optional<DefaultRouteRow> row;
};

class DefaultRouteRows : public ::testing::TestWithParam<DefaultRouteCase> {};

TEST_P(DefaultRouteRows, AreReadFromTheMainTableOnly) {
    Datagram datagram;
    datagram.route(GetParam().fields);
    // parse_default_route takes one message, so the case passes the newest message rather than the
    // datagram.
    EXPECT_EQ(parse_default_route(datagram.last()), GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(
    Dump, DefaultRouteRows,
    ::testing::Values(
        DefaultRouteCase{"ViaGateway", with([](RouteFields& f) { f.priority = 100; }),
                         DefaultRouteRow{2, {{10, 0, 0, 1}}, {}, 100}},
        DefaultRouteCase{"OnLink", with([](RouteFields& f) { f.gateway = std::nullopt; }),
                         DefaultRouteRow{2, {}, {}, 0}},
        DefaultRouteCase{"NotDefault", with([](RouteFields& f) { f.dst_len = 1; }), std::nullopt},
        DefaultRouteCase{"OtherTable", with([](RouteFields& f) { f.table = 100; }), std::nullopt},
        DefaultRouteCase{"Unreachable",
                         with([](RouteFields& f) { f.route_type = RTN_UNREACHABLE; }),
                         std::nullopt},
        DefaultRouteCase{"NoInterface", with([](RouteFields& f) { f.oif = std::nullopt; }),
                         std::nullopt}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(BestDefaultRoute, LowestMetricOutsideTheTunnelWins) {
    const std::vector<DefaultRouteRow> rows{
        {3, {{10, 0, 0, 1}}, {}, 600}, {7, {}, {}, 0}, {2, {{192, 168, 1, 1}}, {}, 100}};
    EXPECT_EQ(best_default_route(rows, 7), (platform::BestRoute{2, {{192, 168, 1, 1}}, {}}));
    // A single row on the tunnel leaves nothing to choose.
    EXPECT_EQ(best_default_route({{7, {}, {}, 0}}, 7), std::nullopt);
}

}  // namespace
}  // namespace zolve::platform_linux
