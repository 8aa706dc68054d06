#include "proxy_choice.hpp"

#include "ascii.hpp"

namespace zolve::transport {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<std::string> first_set(const EnvironmentLookup& env, const char* lower_name,
                                     const char* upper_name) {
    for (const char* name : {lower_name, upper_name}) {
        if (auto value = env(name); value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

bool exempted(std::string_view host, std::string_view no_proxy) {
    const std::string name = ascii_lower(host);
    while (!no_proxy.empty()) {
        const std::size_t comma = no_proxy.find(',');
        std::string entry = ascii_lower(trim(no_proxy.substr(0, comma)));
        no_proxy =
            comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
        if (entry == "*") {
            return true;
        }
        if (!entry.empty() && entry.front() == '.') {
            entry.erase(0, 1);
        }
        if (entry.empty()) {
            continue;
        }
        if (name == entry || (name.size() > entry.size() && name.ends_with(entry) &&
                              name[name.size() - entry.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> proxy_for_host(std::string_view host, const EnvironmentLookup& env) {
    if (auto no_proxy = first_set(env, "no_proxy", "NO_PROXY");
        no_proxy && exempted(host, *no_proxy)) {
        return std::nullopt;
    }
    if (auto proxy = first_set(env, "https_proxy", "HTTPS_PROXY")) {
        return proxy;
    }
    return first_set(env, "all_proxy", "ALL_PROXY");
}

}  // namespace zolve::transport
