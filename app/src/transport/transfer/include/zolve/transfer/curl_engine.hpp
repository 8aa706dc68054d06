#pragma once

#include <curl/curl.h>

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"

namespace zolve::transfer {

struct HttpPost {
    std::string url;
    // Connect there whatever the URL's host (which stays the TLS name), never
    // through a proxy, so curl never resolves a name.
    boost::asio::ip::address address;
    std::uint16_t port = 443;
    std::string content_type;
    std::vector<std::uint8_t> body;
    std::string ca_file;  // empty: the system store
    std::chrono::milliseconds timeout{5000};
    std::size_t max_reply_bytes = 65535;  // a longer reply fails the request
};

// A transfer whose easy handle the caller configured itself (options,
// callbacks, buffers); `owner` holds all of it and is kept alive until curl
// is done with the handle, even when the awaiting coroutine is gone.
struct PreparedTransfer {
    CURL* easy = nullptr;
    std::shared_ptr<void> owner;
};

struct HttpReply {
    long status = 0;
    bool http2 = false;  // whether the server spoke HTTP/2
    std::string content_type;
    std::vector<std::uint8_t> body;
};

// HTTPS transfers on one curl multi handle driven by a thread of its own, so
// that the runtime's threads never block in curl and HTTP/2 connections are
// shared by every request to the same server. Completions are handed back to
// the awaiting coroutine through a one-shot channel. The DNS-over-HTTPS
// client posts through it and the HTTP client performs prepared transfers;
// each brings its own connect route (connect_route.hpp), so curl resolves no
// name itself.
class CurlEngine {
  public:
    static Result<std::shared_ptr<CurlEngine>> start();
    ~CurlEngine();
    CurlEngine(const CurlEngine&) = delete;
    CurlEngine& operator=(const CurlEngine&) = delete;

    // Runs one POST. Cancelling the await abandons the transfer (curl stops it
    // at its next progress check).
    async::Awaitable<Result<HttpReply>> post(HttpPost request);

    // Drives a prepared transfer to its end and gives curl's result code. The
    // engine sets the progress callback (for abandoning); the caller must not.
    async::Awaitable<Result<CURLcode>> perform(PreparedTransfer prepared);

    struct Impl;

  private:
    explicit CurlEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zolve::transfer
