#pragma once

// Where a request connects: pinned names, the proxy and each connection's source.

#include <curl/curl.h>

#include <expected>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/transfer/connect_route.hpp"
#include "zolve/transport/http_client.hpp"

namespace zolve::transport::detail {

// Where one hop connects: straight to the target, or through the proxy that
// choose_proxy picked. Every name curl will dial is pinned here (the target's
// unless a proxy that takes names carries it, and the proxy's), and curl is
// told to follow exactly this choice.
async::Awaitable<std::expected<transfer::ConnectRoute, std::string>> route_for(
    const HttpClientConfig& config, const RequestUrl& url);

// The option strings of a connection's source, kept beside the easy handle
// for as long as curl may read them.
struct SourceBinding {
    std::string interface_name;
    std::string device;
};

// Sets the source address and device of `config` on `easy`; nothing when
// `config` names neither.
CURLcode bind_source(CURL* easy, const HttpClientConfig& config, SourceBinding& binding);

}  // namespace zolve::transport::detail
