#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zolve::transport {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy variables an https request obeys, read once when a client is
// built: https_proxy or HTTPS_PROXY, all_proxy or ALL_PROXY, no_proxy or
// NO_PROXY (the lower-case name first; an empty value counts as unset).
struct ProxyEnvironment {
    std::optional<std::string> https_proxy;
    std::optional<std::string> all_proxy;
    std::optional<std::string> no_proxy;

    static ProxyEnvironment read(const EnvironmentLookup& env);
    static ProxyEnvironment from_process();  // the process environment
};

// A proxy as curl is told about it: scheme and port always written out.
struct ProxyEndpoint {
    std::string scheme;      // http, https, socks4, socks4a, socks5 or socks5h
    std::string host;        // ASCII form, no IPv6 brackets
    std::uint16_t port = 0;  // as written, else 443 for https and 1080 for the others
    std::string user_info;   // "user[:password]" as written (percent-encoded), or empty

    // socks4 and socks5 are handed the target's address, so its name is ours
    // to resolve; the other kinds hand the name to the proxy.
    bool target_resolved_here() const { return scheme == "socks4" || scheme == "socks5"; }
    std::string url() const;
};

// The one proxy decision of the HTTP client, for an https request to `host`
// (ASCII form): nullopt to connect directly. NO_PROXY lists hosts and domain
// suffixes separated by commas or blanks ("*" exempts every host; a leading
// "." or "*." and a trailing "." are ignored on entries and host alike; an
// IP host also matches an address or an address/prefix-length entry).
// Fails when the variable that applies holds no usable proxy.
std::expected<std::optional<ProxyEndpoint>, std::string> choose_proxy(std::string_view host,
                                                                      const ProxyEnvironment& env);

}  // namespace zolve::transport
