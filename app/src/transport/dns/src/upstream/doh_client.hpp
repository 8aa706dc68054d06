#pragma once

#include <memory>

#include "query_client.hpp"
#include "zolve/dns/dns_server.hpp"
#include "zolve/transfer/curl_engine.hpp"

namespace zolve::dns {

struct DohClientOptions {
    std::chrono::milliseconds timeout{5000};
    std::string ca_file;
};

// DNS over HTTPS (RFC 8484): the wire-format query as an HTTP/2 POST of
// "application/dns-message" to the URL's path, over TLS straight to `address`
// with the URL's host as the TLS name.
class DohClient final : public QueryClient {
  public:
    using CurlEngine = transfer::CurlEngine;

    // Fails when the URL cannot be taken apart.
    static Result<std::shared_ptr<DohClient>> create(std::shared_ptr<CurlEngine> engine,
                                                     const DohServer& server, IpAddress address,
                                                     DohClientOptions options);

    std::uint16_t next_id() override { return 0; }
    async::Awaitable<Result<wire::DnsMessage>> exchange(std::vector<std::uint8_t> query,
                                                        std::uint16_t id) override;

  private:
    DohClient(std::shared_ptr<CurlEngine> engine, std::string url, IpAddress address,
              std::uint16_t port, DohClientOptions options);

    std::shared_ptr<CurlEngine> engine_;
    std::string url_;
    IpAddress address_;
    std::uint16_t port_;
    DohClientOptions options_;
};

}  // namespace zolve::dns
