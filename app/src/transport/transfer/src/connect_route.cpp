#include "zolve/transfer/connect_route.hpp"

#include <fmt/format.h>

#include "zolve/transfer/url_pieces.hpp"

namespace zolve::transfer {
namespace {

std::string address_text(const boost::asio::ip::address& address) {
    return url_host(address.to_string());
}

// Every name curl dials is pinned or an address; a lookup curl would start
// anyway (a pinned entry it dropped for want of an address family) is
// refused here rather than handed to the system resolver.
int refuse_lookup(void*, void*, void*) {
    return 1;
}

}  // namespace

Result<void> apply_route(CURL* easy, const ConnectRoute& route, RouteLists& lists) {
    lists = RouteLists{};
    std::vector<PinnedHost> pinned = route.pinned;
    if (route.connect_to) {
        const auto& [address, port] = *route.connect_to;
        pinned.push_back({address.to_string(), port, {address}});
    }
    if (route.local_address) {
        pinned.push_back({route.local_address->to_string(), 0, {*route.local_address}});
    }
    bool guarded = true;
    for (const PinnedHost& host : pinned) {
        if (host.addresses.empty()) {
            return fail("no addresses for '{}'", host.host);
        }
        boost::system::error_code not_literal;
        if (boost::asio::ip::make_address(host.host, not_literal).is_v6() && !not_literal) {
            guarded = false;  // an entry curl cannot read; it reads the literal itself
            continue;
        }
        std::string entry = fmt::format("{}:{}:", host.host, host.port);
        for (std::size_t i = 0; i < host.addresses.size(); ++i) {
            entry += (i == 0 ? "" : ",") + address_text(host.addresses[i]);
        }
        if (!append_line(lists.resolve, entry)) {
            return fail("out of memory");
        }
    }
    if (route.connect_to) {
        const std::string entry =
            fmt::format("::{}:{}", address_text(route.connect_to->first), route.connect_to->second);
        if (!append_line(lists.connect_to, entry)) {
            return fail("out of memory");
        }
    }
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) {
            code = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_RESOLVE, lists.resolve.get());
    set(CURLOPT_CONNECT_TO, lists.connect_to.get());
    set(CURLOPT_PROXY, route.proxy_url.c_str());
    set(CURLOPT_NOPROXY, route.proxy_url.empty() ? "*" : "");
    set(CURLOPT_RESOLVER_START_FUNCTION, guarded ? &refuse_lookup : nullptr);
    if (code != CURLE_OK) {
        return fail("curl option refused: {}", curl_easy_strerror(code));
    }
    return ok();
}

}  // namespace zolve::transfer
