#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/text.hpp"
#include "zolve/dns/doh_resolver.hpp"
#include "zolve/protocol/vpn_status.hpp"
#include "zolve/transport/http_client.hpp"
#include "zolve/transport/request_url.hpp"
#include "zolve/vpn/vpn_backend.hpp"

namespace zolve::transport {

// The host of the one speed-test service the speed commands accept: the
// build setting ZOLVE_WEB_SPEED_TEST_HOST, which the front end builds its
// speed-test addresses from, in lower case.
std::string_view speed_test_host();

// The text as an https URL of the speed-test host (port, path and query are
// free). Fails with "invalid speed test URL: {}" (the parser's reason) or
// "blocked speed test URL: {}" (the text as given).
Result<RequestUrl> check_speed_test_url(std::string_view text);

// The network device that holds `address` (getifaddrs), if any.
std::optional<std::string> device_holding(const text::Ipv4Address& address);

struct SpeedTestClientsOptions {
    // Builds each client from the product's settings (http_client_builder
    // over the resolver, with the local address and device for the bypass).
    std::function<Result<HttpClient>(HttpClientConfig)> build = &HttpClient::build;
    std::function<std::optional<std::string>(const text::Ipv4Address&)> device_of = &device_holding;
    std::ostream* diagnostics = &std::cerr;
};

// The speed test's two HTTP clients, cached together with the VPN status and
// the physical address seen when they were built: `tunnel_client` follows
// the normal routes (through the tunnel when it is up), `bypass_client` is
// bound to the physical adapter's address and the device holding it, so its
// connections go around the tunnel. Both are rebuilt together whenever the
// status or the address changes, so no pooled connection of one path is used
// on the other. A handle: copies share the cache; safe from any thread.
class SpeedTestClients {
  public:
    explicit SpeedTestClients(dns::DohResolver resolver, SpeedTestClientsOptions options = {});

    // The client for a command, given what the backend reported. When a
    // rebuild fails, the failure is the HTTP library's text and the cached
    // clients stay as they were.
    Result<HttpClient> client_for(protocol::VpnStatus status,
                                  const std::optional<text::Ipv4Address>& physical,
                                  bool bypass_vpn) const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Asks the backend for the status, then the physical address (both always,
// before the cache's lock is taken), and gives the client of that path.
async::Awaitable<Result<HttpClient>> select_client(const SpeedTestClients& clients,
                                                   vpn::VpnBackend& backend, bool bypass_vpn);

}  // namespace zolve::transport
