// Where a request connects: pinned names, the proxy and each connection's source.

#include "http_connect_route.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "zolve/dns/ip_text.hpp"
#include "zolve/transport/proxy_choice.hpp"

namespace zolve::transport::detail {

namespace {

// Our resolver's addresses for `host` at `port` (an IP literal's own), for
// curl to take instead of asking the system resolver. With `ipv4_only` only
// the IPv4 addresses: curl drops a pinned entry that holds none of the family
// a transfer can use and would look the name up itself.
async::Awaitable<std::expected<transfer::PinnedHost, std::string>> pin_host(
    const dns::DohResolver& resolver, std::string host, std::uint16_t port, bool ipv4_only) {
    std::expected<std::vector<dns::IpAddress>, dns::ResolveError> addresses;
    if (const auto literal = dns::parse_ip_address(host)) {
        addresses = std::vector<dns::IpAddress>{*literal};
    } else {
        addresses = co_await resolver.resolve(host);
    }
    if (!addresses) {
        co_return std::unexpected(fmt::format("dns error: {}", addresses.error().message));
    }
    if (addresses->empty()) {
        co_return std::unexpected(std::string("dns error: no addresses"));
    }
    if (ipv4_only) {
        std::erase_if(*addresses, [](const auto& address) { return !address.is_v4(); });
        if (addresses->empty()) {
            co_return std::unexpected(
                fmt::format("dns error: '{}' has only IPv6 addresses and this request can reach "
                            "IPv4 ones only",
                            host));
        }
    }
    co_return transfer::PinnedHost{std::move(host), port, std::move(*addresses)};
}

// Binds each connection's fresh socket to the device before it connects;
// a refusal fails the connection rather than letting it leave elsewhere.
int bind_to_device(void* user, curl_socket_t socket, curlsocktype purpose) {
    const auto* device = static_cast<const std::string*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN || device->empty()) {
        return CURL_SOCKOPT_OK;
    }
    const int bound = setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, device->data(),
                                 static_cast<socklen_t>(device->size()));
    return bound == 0 ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

}  // namespace

async::Awaitable<std::expected<transfer::ConnectRoute, std::string>> route_for(
    const HttpClientConfig& config, const RequestUrl& url) {
    auto proxy = choose_proxy(url.host, config.proxy);
    if (!proxy) {
        co_return std::unexpected(std::move(proxy.error()));
    }
    transfer::ConnectRoute route;
    struct Name {
        std::string host;
        std::uint16_t port;
        bool ipv4_only;
    };
    // From an IPv4 source address every connection is IPv4; a SOCKS4 proxy
    // carries IPv4 targets only (curl then looks the target up for IPv4).
    const bool from_ipv4 =
        !config.local_address.empty() && dns::parse_ip_address(config.local_address)->is_v4();
    std::vector<Name> names;
    if (!*proxy || (*proxy)->target_resolved_here()) {
        names.push_back(
            {url.host, url.port, from_ipv4 || (*proxy && (*proxy)->scheme == "socks4")});
    }
    if (*proxy) {
        route.proxy_url = (*proxy)->url();
        names.push_back({(*proxy)->host, (*proxy)->port, from_ipv4});
    }
    for (auto& [host, port, ipv4_only] : names) {
        auto pinned = co_await pin_host(config.resolver, std::move(host), port, ipv4_only);
        if (!pinned) {
            co_return std::unexpected(std::move(pinned.error()));
        }
        route.pinned.push_back(std::move(*pinned));
    }
    if (!config.local_address.empty()) {
        route.local_address = dns::parse_ip_address(config.local_address);
    }
    co_return route;
}

CURLcode bind_source(CURL* easy, const HttpClientConfig& config, SourceBinding& binding) {
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) {
            code = curl_easy_setopt(easy, option, value);
        }
    };
    if (!config.local_address.empty()) {
        binding.interface_name = "host!" + config.local_address;
        set(CURLOPT_INTERFACE, binding.interface_name.c_str());
        // An IPv4 source cannot reach an IPv6 peer: try the IPv4 addresses only.
        if (dns::parse_ip_address(config.local_address)->is_v4()) {
            set(CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
        }
    }
    if (!config.bind_device.empty()) {
        binding.device = config.bind_device;
        set(CURLOPT_SOCKOPTFUNCTION, &bind_to_device);
        set(CURLOPT_SOCKOPTDATA, &binding.device);
    }
    return code;
}

}  // namespace zolve::transport::detail
