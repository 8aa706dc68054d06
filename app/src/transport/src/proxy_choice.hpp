#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zolve::transport {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy URL that curl's usual environment rules pick for an https
// request to `host`: https_proxy or HTTPS_PROXY, else all_proxy or ALL_PROXY,
// unless no_proxy or NO_PROXY ("*", or comma-separated hosts and domain
// suffixes) exempts the host. nullopt: connect directly.
std::optional<std::string> proxy_for_host(std::string_view host, const EnvironmentLookup& env);

}  // namespace zolve::transport
