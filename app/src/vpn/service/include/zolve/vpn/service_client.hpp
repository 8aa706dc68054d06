#pragma once

// The desktop side's entry to the service: send_request uses the live
// connection, or opens one (connect, status handshake, replay of the
// remembered settings) when there is none. A lost connection is replaced only
// by the next request; nothing reconnects in the background.

#include <chrono>
#include <memory>
#include <mutex>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/protocol/request.hpp"
#include "zolve/vpn/remembered_settings.hpp"
#include "zolve/vpn/service_connection.hpp"
#include "zolve/vpn/service_connector.hpp"
#include "zolve/vpn/service_error.hpp"
#include "zolve/vpn/vpn_event_sinks.hpp"

namespace zolve::vpn {

inline constexpr time::Duration kRequestTimeout = std::chrono::seconds(10);
// Connect, handshake and replay together.
inline constexpr time::Duration kConnectTimeout = std::chrono::seconds(10);

struct ServiceClientDeps {
    std::shared_ptr<ServiceConnector> connector;
    std::shared_ptr<VpnEventSinks> sinks;
    std::shared_ptr<SharedRememberedSettings> remembered;
    std::shared_ptr<time::TimeSource> time;
    time::Duration request_timeout = kRequestTimeout;
    time::Duration connect_timeout = kConnectTimeout;
};

class ServiceClient {
  public:
    explicit ServiceClient(ServiceClientDeps parts) : parts_(std::move(parts)) {}

    // Sends one request and gives the service's answer, or Unavailable when no
    // connection could be opened (the request is then not sent), Closed or
    // TimedOut. Any number of callers may be inside at once.
    async::Awaitable<ServiceReply> send_request(protocol::Request request);

  private:
    std::shared_ptr<ServiceConnection> live_connection();
    async::Awaitable<std::shared_ptr<ServiceConnection>> open_connection();
    async::Awaitable<std::shared_ptr<ServiceConnection>> connect_phase();

    ServiceClientDeps parts_;
    std::mutex slot_mutex_;
    std::shared_ptr<ServiceConnection> slot_;
};

}  // namespace zolve::vpn
