#include "zolve/dns/server_spec.hpp"

#include <memory>
#include <string>

#include "zolve/base/text.hpp"
#include "zolve/dns/ip_text.hpp"
#include "zolve/transfer/url_pieces.hpp"

namespace zolve::dns {
namespace {

constexpr std::string_view kDohScheme = "https://";

// The host of an absolute URL, by the parser of the URLs curl fetches.
Result<std::string> url_host(const std::string& url_text) {
    auto url = transfer::parse_url(url_text);
    if (!url) {
        return fail("invalid DoH url '{}': {}", url_text, url.error());
    }
    return std::move(url->host);
}

Result<DnsServer> parse_doh_entry(std::string_view entry) {
    const auto hash = entry.find('#');
    const std::string url(entry.substr(0, hash));
    std::optional<std::string_view> pin_text;
    if (hash != std::string_view::npos) {
        pin_text = entry.substr(hash + 1);
    }
    auto host = url_host(url);
    if (!host) {
        return fail(std::move(host.error()));
    }
    DohServer server{url, std::move(*host), std::nullopt};
    if (pin_text) {
        server.pinned = parse_ip_address(*pin_text);
        if (!server.pinned) {
            return fail("invalid pinned ip '{}' in '{}'", *pin_text, entry);
        }
    } else if (!parse_ip_address(server.host)) {
        // Without a pin the host has to be an IP literal, because nothing here resolves host
        // names.
        return fail("DoH server '{}' needs a pinned ip (host is not an ip literal)", url);
    }
    return DnsServer{std::move(server)};
}

}  // namespace

Result<DnsServer> parse_server_spec(std::string_view raw_entry) {
    // Whitespace is trimmed first; the scheme test after it is case-sensitive.
    const std::string_view entry = text::trim_unicode(raw_entry);
    if (entry.starts_with(kDohScheme)) {
        return parse_doh_entry(entry);
    }
    if (auto socket = parse_socket_address(entry)) {
        return DnsServer{PlainServer{socket->address, socket->port}};
    }
    if (auto address = parse_ip_address(entry)) {
        return DnsServer{PlainServer{*address, 53}};
    }
    return fail("invalid DNS server: '{}'", entry);
}

std::optional<DnsServer> parse_configured_server(std::string_view entry,
                                                 std::ostream& diagnostics) {
    auto server = parse_server_spec(entry);
    if (!server) {
        diagnostics << "dns: dropping invalid server '" << entry << "': " << server.error() << '\n';
        diagnostics.flush();
        return std::nullopt;
    }
    return std::move(*server);
}

std::optional<DnsServer> parse_request_server(std::string_view entry) {
    auto server = parse_server_spec(entry);
    if (!server) {
        return std::nullopt;
    }
    return std::move(*server);
}

}  // namespace zolve::dns
