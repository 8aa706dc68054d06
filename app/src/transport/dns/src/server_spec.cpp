#include "zolve/dns/server_spec.hpp"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "curl_url.hpp"
#include "zolve/base/text.hpp"
#include "zolve/dns/ip_text.hpp"

namespace zolve::dns {
namespace {

constexpr std::string_view kDohScheme = "https://";

// The host of an absolute URL by curl's URL parser (the one that will fetch it).
Result<std::string> url_host(const std::string& url_text) {
    CurlUrl url(curl_url());
    if (!url) {
        return fail("out of memory");
    }
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0);
        code != CURLUE_OK) {
        return fail("invalid DoH url '{}': {}", url_text, curl_url_strerror(code));
    }
    char* raw_host = nullptr;
    const CURLUcode code = curl_url_get(url.get(), CURLUPART_HOST, &raw_host, 0);
    CurlText host(raw_host);
    if (code != CURLUE_OK || !host || *host == '\0') {
        return fail("DoH url without host: '{}'", url_text);
    }
    return std::string(host.get());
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
    std::string_view bare = *host;
    while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) {
        bare.remove_prefix(1);
    }
    while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) {
        bare.remove_suffix(1);
    }
    DohServer server{url, std::string(bare), std::nullopt};
    if (pin_text) {
        server.pinned = parse_ip_address(*pin_text);
        if (!server.pinned) {
            return fail("invalid pinned ip '{}' in '{}'", *pin_text, entry);
        }
    } else if (!parse_ip_address(server.host)) {
        return fail("DoH server '{}' needs a pinned ip (host is not an ip literal)", url);
    }
    return DnsServer{std::move(server)};
}

}  // namespace

Result<DnsServer> parse_server_spec(std::string_view raw_entry) {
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
