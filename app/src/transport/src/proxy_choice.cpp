/*
 * Picks the proxy, if any, for an https request to a host, using curl-style environment variables.
 * read gathers https_proxy, all_proxy and no_proxy through a lookup function, and from_process
 * backs that lookup with the process environment. choose_proxy first checks the host against
 * no_proxy, then parses https_proxy, or else all_proxy, into a ProxyEndpoint. A variable that is
 * set but empty counts as unset. An unparsable setting or an unknown scheme is an error, not a
 * direct connection.
 */
#include "zolve/transport/proxy_choice.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>

#include "ascii.hpp"
#include "zolve/dns/ip_text.hpp"
#include "zolve/transfer/url_pieces.hpp"

namespace zolve::transport {
namespace {

constexpr std::array<std::string_view, 6> kProxySchemes = {"http",    "https",  "socks4",
                                                           "socks4a", "socks5", "socks5h"};

// The lower-case name is tried first, so https_proxy wins over HTTPS_PROXY when both are set; an
// empty value falls through to the next name.
std::optional<std::string> first_set(const EnvironmentLookup& env, const char* lower_name,
                                     const char* upper_name) {
    for (const char* name : {lower_name, upper_name}) {
        if (auto value = env(name); value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

// Only one trailing dot is removed, so "example.com." and "example.com" compare equal.
std::string_view without_trailing_dot(std::string_view name) {
    if (name.ends_with('.')) {
        name.remove_suffix(1);
    }
    return name;
}

// Whether `address` lies in "network/bits" or equals a plain address entry.
bool address_matches(const dns::IpAddress& address, std::string_view entry) {
    const std::size_t slash = entry.find('/');
    const auto network = dns::parse_ip_address(entry.substr(0, slash));
    if (!network || network->is_v4() != address.is_v4()) {
        return false;
    }
    if (slash == std::string_view::npos) {
        return *network == address;
    }
    const std::string bits_text(entry.substr(slash + 1));
    char* end = nullptr;
    const long bits = std::strtol(bits_text.c_str(), &end, 10);
    const long width = address.is_v4() ? 32 : 128;
    // Rejects an empty or non-numeric prefix length, trailing text such as "8x", and lengths
    // outside 0..32 for IPv4 or 0..128 for IPv6; "/0" matches every address of that family.
    if (bits_text.empty() || *end != '\0' || bits < 0 || bits > width) {
        return false;
    }
    // IPv4 addresses fill the first 4 of the 16 bytes, so one bit loop serves both families.
    const auto bytes_of = [](const dns::IpAddress& ip) {
        std::array<unsigned char, 16> bytes{};
        if (ip.is_v4()) {
            const auto v4 = ip.to_v4().to_bytes();
            std::copy(v4.begin(), v4.end(), bytes.begin());
        } else {
            bytes = ip.to_v6().to_bytes();
        }
        return bytes;
    };
    const auto a = bytes_of(address);
    const auto n = bytes_of(*network);
    for (long bit = 0; bit < bits; ++bit) {
        const auto index = static_cast<std::size_t>(bit / 8);
        const auto mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        if ((a[index] & mask) != (n[index] & mask)) {
            return false;
        }
    }
    return true;
}

bool exempted(std::string_view host, std::string_view no_proxy) {
    // The host and every entry are lower-cased and stripped of one trailing dot before comparing.
    // A host that parses as an IP address is matched only against address and network entries, and
    // a name only by equality or domain suffix.
    const std::string name = ascii_lower(without_trailing_dot(host));
    const auto address = dns::parse_ip_address(name);
    while (!no_proxy.empty()) {
        // Entries are split on commas, spaces and tabs; a run of separators gives empty entries,
        // which are skipped below.
        const std::size_t end = no_proxy.find_first_of(", \t");
        std::string_view entry = no_proxy.substr(0, end);
        no_proxy = end == std::string_view::npos ? std::string_view() : no_proxy.substr(end + 1);
        if (entry == "*") {
            return true;
        }
        if (entry.starts_with("*.")) {
            entry.remove_prefix(2);
        } else if (entry.starts_with('.')) {
            entry.remove_prefix(1);
        }
        if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') {
            entry = entry.substr(1, entry.size() - 2);
        }
        const std::string suffix = ascii_lower(without_trailing_dot(entry));
        if (suffix.empty()) {
            continue;
        }
        if (address) {
            if (address_matches(*address, suffix)) {
                return true;
            }
            continue;
        }
        // A suffix matches only at a label boundary: with the entry ".example.com",
        // "api.example.com" matches because the character before the suffix is a dot, but
        // "badexample.com" does not.
        if (name == suffix || (name.size() > suffix.size() && name.ends_with(suffix) &&
                               name[name.size() - suffix.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

std::expected<ProxyEndpoint, std::string> endpoint_of(const std::string& setting) {
    // curl's reading of a proxy setting: without a scheme it is an HTTP proxy.
    auto url = transfer::parse_url(setting, {.default_scheme = "http", .drop_query = false});
    if (!url) {
        return std::unexpected(fmt::format("invalid proxy URL: {}", url.error()));
    }
    if (std::find(kProxySchemes.begin(), kProxySchemes.end(), url->scheme) == kProxySchemes.end()) {
        return std::unexpected(fmt::format("unsupported proxy scheme '{}'", url->scheme));
    }
    ProxyEndpoint endpoint;
    endpoint.scheme = url->scheme;
    endpoint.host = url->host;
    // Without an explicit port, an https proxy uses 443 and every other scheme uses 1080.
    endpoint.port = url->explicit_port ? url->port : (url->scheme == "https" ? 443 : 1080);
    if (!url->user.empty()) {
        // Credentials keep the user[:password] form; a password given without a user is dropped.
        endpoint.user_info =
            url->password.empty() ? url->user : fmt::format("{}:{}", url->user, url->password);
    }
    return endpoint;
}

}  // namespace

ProxyEnvironment ProxyEnvironment::read(const EnvironmentLookup& env) {
    return ProxyEnvironment{first_set(env, "https_proxy", "HTTPS_PROXY"),
                            first_set(env, "all_proxy", "ALL_PROXY"),
                            first_set(env, "no_proxy", "NO_PROXY")};
}

ProxyEnvironment ProxyEnvironment::from_process() {
    return read([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    });
}

std::string ProxyEndpoint::url() const {
    return fmt::format("{}://{}{}{}:{}", scheme, user_info, user_info.empty() ? "" : "@",
                       transfer::url_host(host), port);
}

std::expected<std::optional<ProxyEndpoint>, std::string> choose_proxy(std::string_view host,
                                                                      const ProxyEnvironment& env) {
    // An exemption is checked before any proxy setting is read, so a host in no_proxy connects
    // directly even when the proxy setting is malformed.
    if (env.no_proxy && exempted(host, *env.no_proxy)) {
        return std::nullopt;
    }
    // all_proxy is consulted only when no https_proxy was found.
    const std::optional<std::string>& setting = env.https_proxy ? env.https_proxy : env.all_proxy;
    if (!setting) {
        return std::nullopt;
    }
    auto endpoint = endpoint_of(*setting);
    if (!endpoint) {
        return std::unexpected(std::move(endpoint.error()));
    }
    return std::optional<ProxyEndpoint>(std::move(*endpoint));
}

}  // namespace zolve::transport
