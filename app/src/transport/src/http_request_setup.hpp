#pragma once

// One hop of a request as curl sends it, and what a followed redirect changes in it.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "http_exchange.hpp"
#include "zolve/base/result.hpp"
#include "zolve/transfer/connect_route.hpp"
#include "zolve/transport/http_client.hpp"

namespace zolve::transport::detail {

struct Hop {
    std::string method;
    RequestUrl url;
    HeaderList headers;
    std::optional<std::string> body;
    std::size_t max_body_bytes = kMaxResponseBodyBytes;
    std::shared_ptr<StreamState> stream;
    bool streams_body = false;  // this hop sends the stream's body source
};

// Sets every option of the hop on the exchange's easy handle: method, body,
// headers (the client's defaults under the request's own), TLS, time-outs,
// the connection's source and route, and the callbacks that read the response.
Result<void> configure(Exchange& exchange, const HttpClientConfig& config, const Hop& hop,
                       const transfer::ConnectRoute& route, std::chrono::milliseconds timeout);

// What the next request of a redirect carries, as browsers and the usual
// clients do: 303 (and 301/302 after a POST) turn into a body-less GET, and
// credentials are not handed to another origin.
void follow(Hop& hop, long status, RequestUrl next);

}  // namespace zolve::transport::detail
