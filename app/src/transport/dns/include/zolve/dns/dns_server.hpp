#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zolve::dns {

using IpAddress = boost::asio::ip::address;

// A DNS-over-HTTPS server. Queries go to `pinned`, or without a pin to `host`
// read as an IP address; `host` is also the TLS name.
struct DohServer {
    std::string url;   // the entry before its first "#", exactly as written
    std::string host;  // the URL's host without enclosing brackets
    std::optional<IpAddress> pinned;

    friend bool operator==(const DohServer&, const DohServer&) = default;
};

// A plain DNS server (UDP, TCP when an answer is truncated).
struct PlainServer {
    IpAddress address;
    std::uint16_t port = 53;

    friend bool operator==(const PlainServer&, const PlainServer&) = default;
};

// One parsed server entry of the front end's lists.
struct DnsServer {
    std::variant<DohServer, PlainServer> kind;

    const DohServer* doh() const { return std::get_if<DohServer>(&kind); }
    const PlainServer* plain() const { return std::get_if<PlainServer>(&kind); }

    // The form used in error texts and as the key of the server's query client:
    // "192.0.2.53:53", "[2001:db8::1]:53", the URL, or "URL#pinned".
    std::string display_form() const;

    friend bool operator==(const DnsServer&, const DnsServer&) = default;
};

// An address and port as "1.2.3.4:53" or "[::1]:53".
std::string socket_address_text(const IpAddress& address, std::uint16_t port);

}  // namespace zolve::dns
