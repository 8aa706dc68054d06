/*
 * Builds rtnetlink requests as byte vectors and reads replies back into plain records, working on
 * buffers with libmnl and never touching a socket. Each request goes through Builder, which puts a
 * netlink header at the start of a zeroed fixed-size buffer, lets the caller append an rtmsg or
 * ifinfomsg and attributes, and then trims the buffer to the message's final length. On the reply
 * side, split cuts a datagram into length-checked messages, classify sorts each into data, ack,
 * failure, done or malformed, and the parse functions collect a message's attributes by type with
 * bounds checks before reading any field. A failed length or attribute check gives nothing (or
 * Malformed), never a partly filled record.
 */
#include "zolve/service/linux/network/netlink_messages.hpp"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

namespace zolve::platform_linux::netlink {

namespace {

using platform::Ipv4Address;

// Large enough for every request built here.
constexpr std::size_t kRequestCapacity = 256;

std::uint32_t network_order(Ipv4Address address) {
    std::uint32_t value = 0;
    std::memcpy(&value, address.octets.data(), 4);
    return value;
}

// The reverse of network_order: the attribute's four payload bytes become the octets in the same
// order.
Ipv4Address from_network_order(const void* bytes) {
    Ipv4Address address;
    std::memcpy(address.octets.data(), bytes, 4);
    return address;
}

// header_ points into buffer_, which is sized once to kRequestCapacity and never grown, so the
// pointer stays valid until finish moves the buffer out.
class Builder {
  public:
    // mnl_nlmsg_put_header zeroes the header and sets nlmsg_len to the header's size; the type,
    // flags and sequence are filled in afterwards.
    Builder(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence)
        : buffer_(kRequestCapacity, '\0'), header_(mnl_nlmsg_put_header(buffer_.data())) {
        header_->nlmsg_type = type;
        header_->nlmsg_flags = flags;
        header_->nlmsg_seq = sequence;
    }

    // Must come before any attribute is put, because libmnl places it directly after the header,
    // zeroes it and adds its aligned size to nlmsg_len.
    template <typename T>
    T& extra_header() {
        return *static_cast<T*>(mnl_nlmsg_put_extra_header(header_, sizeof(T)));
    }
    nlmsghdr* header() { return header_; }

    // Callable only on an rvalue, so the builder cannot be used once its buffer has been moved
    // out. nlmsg_len counts everything appended, so the unused tail of the 256-byte buffer is cut
    // off.
    Message finish() && {
        buffer_.resize(header_->nlmsg_len);
        return std::move(buffer_);
    }

  private:
    Message buffer_;
    nlmsghdr* header_;
};

// Only fields that fits or whole has checked may be read through this pointer.
const nlmsghdr* header_of(std::span<const char> message) {
    return reinterpret_cast<const nlmsghdr*>(message.data());
}

// mnl_nlmsg_ok compares the length as a signed int, so a length of 2 GiB or
// more would pass it: compare unsigned here.
bool fits(const nlmsghdr* header, std::size_t available) {
    // The available size is checked before the length field is read. The length must then cover at
    // least the 16-byte header and no more than the bytes at hand, so available 16 with nlmsg_len
    // 24 fails.
    return available >= sizeof(nlmsghdr) && header->nlmsg_len >= sizeof(nlmsghdr) &&
           header->nlmsg_len <= available;
}

bool whole(std::span<const char> message) {
    return fits(header_of(message), message.size());
}

// Attributes of one message by type; the last of a type wins.
template <std::size_t Max>
struct Attributes {
    // Indexed by attribute type from 0 to Max, with null where a type is absent. The pointers
    // point into the message, so they are valid only while it is.
    const nlattr* by_type[Max + 1] = {};
};

// Types above Max are skipped and the walk continues (MNL_CB_OK), so an attribute type this code
// does not know never fails a parse.
template <std::size_t Max>
int keep_attribute(const nlattr* attribute, void* data) {
    if (mnl_attr_type_valid(attribute, Max) > 0) {
        static_cast<Attributes<Max>*>(data)->by_type[mnl_attr_get_type(attribute)] = attribute;
    }
    return MNL_CB_OK;
}

template <std::size_t Max>
std::optional<Attributes<Max>> attributes_of(std::span<const char> message,
                                             std::size_t fixed_header) {
    // The fixed rtmsg or ifinfomsg must fit in the payload, because the attributes start right
    // after it.
    if (!whole(message) || mnl_nlmsg_get_payload_len(header_of(message)) < fixed_header) {
        return std::nullopt;
    }
    // libmnl walks the attributes up to the message's length rounded up to
    // four bytes; a length that is not a multiple of four would let the last
    // attribute reach past what was received.
    const std::size_t aligned_length =
        (std::size_t{header_of(message)->nlmsg_len} + MNL_ALIGNTO - 1) / MNL_ALIGNTO * MNL_ALIGNTO;
    // For example, an nlmsg_len of 53 rounds up to 56, so a 53-byte span is refused here before
    // libmnl could read three bytes past it.
    if (aligned_length > message.size()) {
        return std::nullopt;
    }
    Attributes<Max> attributes;
    // A negative result from the attribute walk fails the whole parse, not just the attribute it
    // was on.
    if (mnl_attr_parse(header_of(message), static_cast<unsigned>(fixed_header), keep_attribute<Max>,
                       &attributes) < 0) {
        return std::nullopt;
    }
    return attributes;
}

// The error code that starts the payload of an error or done message.
std::optional<int> error_code(const nlmsghdr* header) {
    // The payload is copied with memcpy because its position in the char buffer need not be
    // aligned for int. A payload shorter than an int yields no code.
    if (mnl_nlmsg_get_payload_len(header) < sizeof(int)) {
        return std::nullopt;
    }
    int code = 0;
    std::memcpy(&code, mnl_nlmsg_get_payload(header), sizeof code);
    return code;
}

// The kernel sends errors negated; a code that has no positive form is
// taken as the largest.
int positive_error(int code) {
    // Negating INT_MIN would overflow an int. Every other value keeps its size, so -5 becomes 5.
    if (code == std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::max();
    }
    return code < 0 ? -code : code;
}

// mnl_attr_validate checks that the payload length suits the given type, for example exactly four
// bytes for MNL_TYPE_U32.
bool valid(const nlattr* attribute, mnl_attr_data_type type) {
    return attribute != nullptr && mnl_attr_validate(attribute, type) >= 0;
}

// Only a payload of exactly four bytes counts, which is the IPv4 case.
bool valid_address(const nlattr* attribute) {
    return attribute != nullptr && mnl_attr_get_payload_len(attribute) == 4;
}

std::optional<Ipv4Address> address_value(const nlattr* attribute) {
    if (!valid_address(attribute)) {
        return std::nullopt;
    }
    return from_network_order(mnl_attr_get_payload(attribute));
}

std::optional<std::uint32_t> u32_value(const nlattr* attribute) {
    if (!valid(attribute, MNL_TYPE_U32)) {
        return std::nullopt;
    }
    return mnl_attr_get_u32(attribute);
}

// Reads each attribute of `fields` that the message holds into its target
// with `value_of` (nothing: malformed); a missing one leaves its target as it
// is. False at the first malformed one.
template <std::size_t Max, typename T, typename ValueOf>
bool read_present(const Attributes<Max>& attributes,
                  std::initializer_list<std::pair<std::size_t, T*>> fields, ValueOf value_of) {
    for (const auto& [type, target] : fields) {
        if (const nlattr* attribute = attributes.by_type[type]; attribute != nullptr) {
            const std::optional<T> value = value_of(attribute);
            if (!value) {
                return false;
            }
            *target = *value;
        }
    }
    return true;
}

using RouteAttributes = Attributes<RTA_MAX>;

// Fixes T to Ipv4Address so the field list can be written as a braced list.
bool read_addresses(const RouteAttributes& attributes,
                    std::initializer_list<std::pair<std::size_t, Ipv4Address*>> fields) {
    return read_present(attributes, fields, address_value);
}

// The same for 32-bit fields.
bool read_u32s(const RouteAttributes& attributes,
               std::initializer_list<std::pair<std::size_t, std::uint32_t*>> fields) {
    return read_present(attributes, fields, u32_value);
}

}  // namespace

// Only the /32 destination is given, with no table or output interface, so the kernel answers with
// the route it would pick. NLM_F_ACK makes the kernel close the reply with an ack that
// netlink_transact waits for.
Message route_get_request(Ipv4Address destination, std::uint32_t sequence) {
    Builder message(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_ACK, sequence);
    auto& route = message.extra_header<rtmsg>();
    route.rtm_family = AF_INET;
    route.rtm_dst_len = 32;
    mnl_attr_put_u32(message.header(), RTA_DST, network_order(destination));
    return std::move(message).finish();
}

Message route_change_request(RouteChange change, const RouteRow& row, std::uint32_t sequence) {
    const bool add = change == RouteChange::add;
    // CREATE|EXCL makes an add fail with EEXIST rather than replace a matching row. A delete adds
    // no flags.
    const auto flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK |
                                                  (add ? NLM_F_CREATE | NLM_F_EXCL : 0));
    Builder message(add ? RTM_NEWROUTE : RTM_DELROUTE, flags, sequence);
    const bool on_link = row.next_hop == Ipv4Address{};
    auto& route = message.extra_header<rtmsg>();
    route.rtm_family = AF_INET;
    route.rtm_dst_len = row.prefix_length;
    route.rtm_table = RT_TABLE_MAIN;
    // The protocol is set on deletes too, so the kernel matches only a row that carries it.
    route.rtm_protocol = kRouteProtocol;
    route.rtm_scope = on_link ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
    route.rtm_type = RTN_UNICAST;
    mnl_attr_put_u32(message.header(), RTA_DST, network_order(row.destination));
    mnl_attr_put_u32(message.header(), RTA_OIF, row.interface_index);
    if (!on_link) {
        mnl_attr_put_u32(message.header(), RTA_GATEWAY, network_order(row.next_hop));
    }
    // The row's metric is sent as RTA_PRIORITY.
    mnl_attr_put_u32(message.header(), RTA_PRIORITY, row.metric);
    return std::move(message).finish();
}

// ifi_index selects the single link; AF_UNSPEC asks for the link itself rather than one family's
// data.
Message link_get_request(platform::InterfaceIndex index, std::uint32_t sequence) {
    Builder message(RTM_GETLINK, NLM_F_REQUEST | NLM_F_ACK, sequence);
    auto& link = message.extra_header<ifinfomsg>();
    link.ifi_family = AF_UNSPEC;
    link.ifi_index = static_cast<int>(index);
    return std::move(message).finish();
}

// A dump has no NLM_F_ACK: its reply ends with NLMSG_DONE, which classify turns into Done or
// Failure.
Message link_dump_request(std::uint32_t sequence) {
    Builder message(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, sequence);
    message.extra_header<ifinfomsg>().ifi_family = AF_UNSPEC;
    return std::move(message).finish();
}

// The dump covers every IPv4 table; main_rows picks the main table out of the parsed rows.
Message route_dump_request(std::uint32_t sequence) {
    Builder message(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, sequence);
    message.extra_header<rtmsg>().rtm_family = AF_INET;
    return std::move(message).finish();
}

// Stops at the first message that does not fit, so a trailing partial message is dropped, not
// returned. Each message advances by its aligned length: nlmsg_len 53 puts the next one at offset
// 56. The offset < size check keeps an aligned offset past the end from being read.
std::vector<std::span<const char>> split(std::span<const char> datagram) {
    std::vector<std::span<const char>> messages;
    std::size_t offset = 0;
    while (offset < datagram.size() &&
           fits(header_of(datagram.subspan(offset)), datagram.size() - offset)) {
        const std::size_t length = header_of(datagram.subspan(offset))->nlmsg_len;
        messages.push_back(datagram.subspan(offset, length));
        offset += NLMSG_ALIGN(length);
    }
    return messages;
}

// Every type except DONE and ERROR counts as payload, even one the caller does not expect; the
// parse functions check the type.
ReplyPart classify(std::span<const char> message) {
    if (!whole(message)) {
        return Malformed{};
    }
    const auto* header = header_of(message);
    switch (header->nlmsg_type) {
        case NLMSG_DONE: {
            // A dump that failed part-way ends with its error code.
            const auto code = error_code(header);
            // A done message whose payload has no code, or a code of 0, is a plain Done.
            if (code && *code != 0) {
                return Failure{positive_error(*code)};
            }
            return Done{};
        }
        case NLMSG_ERROR: {
            const auto code = error_code(header);
            // An error message must carry its code; without one it cannot be told apart as an ack
            // or a failure.
            if (!code) {
                return Malformed{};
            }
            if (*code == 0) {
                return Ack{};
            }
            return Failure{positive_error(*code)};
        }
        default:
            return Payload{};
    }
}

// The output interface is required; gateway and preferred source are optional and stay 0.0.0.0.
// For example, a reply with oif 2 and no gateway gives interface 2 with an on-link gateway.
std::optional<RouteLookup> parse_route(std::span<const char> message) {
    if (!whole(message) || header_of(message)->nlmsg_type != RTM_NEWROUTE) {
        return std::nullopt;
    }
    const auto attributes = attributes_of<RTA_MAX>(message, sizeof(rtmsg));
    if (!attributes || !valid(attributes->by_type[RTA_OIF], MNL_TYPE_U32)) {
        return std::nullopt;
    }
    RouteLookup lookup;
    lookup.interface_index = mnl_attr_get_u32(attributes->by_type[RTA_OIF]);
    if (!read_addresses(*attributes,
                        {{RTA_GATEWAY, &lookup.gateway}, {RTA_PREFSRC, &lookup.source}})) {
        return std::nullopt;
    }
    return lookup;
}

std::optional<ListedRoute> parse_route_row(std::span<const char> message) {
    if (!whole(message) || header_of(message)->nlmsg_type != RTM_NEWROUTE) {
        return std::nullopt;
    }
    const auto attributes = attributes_of<RTA_MAX>(message, sizeof(rtmsg));
    if (!attributes) {
        return std::nullopt;
    }
    // The fixed header is copied, not cast, because the payload may be unaligned; attributes_of
    // already checked that it is long enough.
    rtmsg route;
    std::memcpy(&route, mnl_nlmsg_get_payload(header_of(message)), sizeof route);
    // Non-IPv4 rows and prefixes over 32 are refused, so prefix_length is always a valid IPv4
    // length.
    if (route.rtm_family != AF_INET || route.rtm_dst_len > 32) {
        return std::nullopt;
    }
    ListedRoute listed;
    listed.table = route.rtm_table;
    listed.protocol = route.rtm_protocol;
    listed.row.prefix_length = route.rtm_dst_len;
    listed.row.metric = 0;
    // RTA_TABLE, when present, replaces the 8-bit rtm_table copied above, since only the attribute
    // can hold a table number above 255.
    if (!read_addresses(*attributes, {{RTA_DST, &listed.row.destination},
                                      {RTA_GATEWAY, &listed.row.next_hop}}) ||
        !read_u32s(*attributes, {{RTA_OIF, &listed.row.interface_index},
                                 {RTA_PRIORITY, &listed.row.metric},
                                 {RTA_TABLE, &listed.table}})) {
        return std::nullopt;
    }
    return listed;
}

// A missing name leaves name empty; a name that is not NUL-terminated fails the parse.
std::optional<LinkInfo> parse_link(std::span<const char> message) {
    if (!whole(message) || header_of(message)->nlmsg_type != RTM_NEWLINK) {
        return std::nullopt;
    }
    const auto attributes = attributes_of<IFLA_MAX>(message, sizeof(ifinfomsg));
    if (!attributes) {
        return std::nullopt;
    }
    ifinfomsg link;
    std::memcpy(&link, mnl_nlmsg_get_payload(header_of(message)), sizeof link);
    LinkInfo info;
    info.index = static_cast<platform::InterfaceIndex>(link.ifi_index);
    if (const nlattr* name = attributes->by_type[IFLA_IFNAME]; name != nullptr) {
        if (!valid(name, MNL_TYPE_NUL_STRING)) {
            return std::nullopt;
        }
        info.name = std::string(mnl_attr_get_str(name));
    }
    std::uint8_t operstate = IF_OPER_UNKNOWN;
    if (const nlattr* state = attributes->by_type[IFLA_OPERSTATE]; state != nullptr) {
        if (!valid(state, MNL_TYPE_U8)) {
            return std::nullopt;
        }
        operstate = mnl_attr_get_u8(state);
    }
    const bool admin_up = (link.ifi_flags & IFF_UP) != 0;
    const bool carrier = (link.ifi_flags & IFF_LOWER_UP) != 0;
    // A missing operstate is taken as unknown. For example, a TUN with IFF_UP and IFF_LOWER_UP and
    // operstate unknown is up, while a link reporting operstate down is not up even with both
    // flags set.
    info.up = admin_up && carrier && (operstate == IF_OPER_UP || operstate == IF_OPER_UNKNOWN);
    return info;
}

}  // namespace zolve::platform_linux::netlink
