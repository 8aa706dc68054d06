#include "zolve/transfer/connect_route.hpp"

#include <fmt/format.h>

#include "zolve/transfer/url_parts.hpp"

namespace zolve::transfer {
namespace {

std::string address_text(const boost::asio::ip::address& address) {
    return url_host(address.to_string());
}

}  // namespace

Result<void> apply_route(CURL* easy, const ConnectRoute& route, RouteLists& lists) {
    lists = RouteLists{};
    for (const PinnedHost& pinned : route.pinned) {
        if (pinned.addresses.empty()) {
            return fail("no addresses for '{}'", pinned.host);
        }
        std::string entry = fmt::format("{}:{}:", pinned.host, pinned.port);
        for (std::size_t i = 0; i < pinned.addresses.size(); ++i) {
            entry += (i == 0 ? "" : ",") + address_text(pinned.addresses[i]);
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
    if (code != CURLE_OK) {
        return fail("curl option refused: {}", curl_easy_strerror(code));
    }
    return ok();
}

}  // namespace zolve::transfer
