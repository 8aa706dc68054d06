/*
 * Renders servers back into the text forms the server spec parser reads. RealUpstream keys its
 * query clients by this display form, so two entries with the same form share one client.
 */
#include "zolve/dns/dns_server.hpp"

#include <fmt/format.h>

namespace zolve::dns {

std::string socket_address_text(const IpAddress& address, std::uint16_t port) {
    if (address.is_v6()) {
        return fmt::format("[{}]:{}", address.to_string(), port);
    }
    return fmt::format("{}:{}", address.to_string(), port);
}

std::string DnsServer::display_form() const {
    if (const auto* server = plain()) {
        return socket_address_text(server->address, server->port);
    }
    const auto& server = std::get<DohServer>(kind);
    if (server.pinned) {
        return fmt::format("{}#{}", server.url, server.pinned->to_string());
    }
    return server.url;
}

}  // namespace zolve::dns
