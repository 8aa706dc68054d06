/*
 * Parses IP addresses and address:port texts for server entries. IPv4 goes through a strict parser
 * first, and IPv6 goes through Asio only after forms that are not plain addresses have been
 * screened out.
 */
#include "zolve/dns/ip_text.hpp"

#include <boost/asio/ip/address_v6.hpp>
#include <boost/system/error_code.hpp>
#include <charconv>

#include "zolve/base/text.hpp"

namespace zolve::dns {

std::optional<IpAddress> parse_ip_address(std::string_view text) {
    if (auto v4 = text::parse_ipv4_strict(text)) {
        return IpAddress(boost::asio::ip::address_v4(v4->to_u32()));
    }
    // Asio would also take a zone ("%eth0"), which is no server address here.
    if (text.empty() || text.find_first_of("%[] \t") != std::string_view::npos ||
        text.find(':') == std::string_view::npos) {
        // Refused here are empty text, a zone, brackets, blanks, or a text with no colon at all,
        // which keeps a failed IPv4 text such as 1.2.3 away from the IPv6 parser.
        return std::nullopt;
    }
    boost::system::error_code error;
    auto v6 = boost::asio::ip::make_address_v6(std::string(text), error);
    if (error) {
        return std::nullopt;
    }
    return IpAddress(v6);
}

std::optional<SocketAddressText> parse_socket_address(std::string_view text) {
    // The last colon splits off the port, so "[::1]:53" gives the host "[::1]" and the port 53.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    // Allowing at most five digits keeps the value within unsigned for from_chars; 70000 passes
    // here and is refused by the range check below.
    if (port_text.empty() || port_text.size() > 5 ||
        port_text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned port = 0;
    std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port > 65535) {
        return std::nullopt;
    }
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) {
        host = host.substr(1, host.size() - 2);
    }
    auto address = parse_ip_address(host);
    // IPv6 needs its brackets, IPv4 must not have them.
    if (!address || address->is_v6() != bracketed) {
        return std::nullopt;
    }
    return SocketAddressText{*address, static_cast<std::uint16_t>(port)};
}

}  // namespace zolve::dns
