#pragma once

// The one VpnBackend of the program: each operation is one request to the
// service through ServiceClient::send_request, and decides what an
// unreachable, slow or confused service means to its caller. Settings are
// remembered before they are sent and succeed when the service cannot be
// reached (the next connection replays them); start then reports the
// unreachable service as a VPN_SERVICE_UNAVAILABLE error on the sinks and
// succeeds; stop succeeds; status reads Disconnected; ping and the physical
// address have no value.

#include <cstddef>
#include <memory>
#include <string_view>

#include "zolve/protocol/request.hpp"
#include "zolve/protocol/request_line_reader.hpp"
#include "zolve/vpn/service_client.hpp"
#include "zolve/vpn/vpn_backend.hpp"

namespace zolve::vpn {

inline constexpr std::string_view kServiceTimedOutText =
    "The Zolve VPN service did not answer in time";
inline constexpr std::string_view kUnexpectedAnswerText =
    "The Zolve VPN service sent an unexpected answer";
inline constexpr std::string_view kConfigTooLargeText =
    "The VPN configuration is too large for the Zolve VPN service";

// Whether the saveConfig line for this configuration, with the longest id,
// stays within what the service reads (kMaxRequestLineBytes before the line
// feed). A longer line would make the service drop the client.
bool fits_request_line(std::string_view config_json,
                       std::size_t limit = protocol::kMaxRequestLineBytes);

class ServiceBackend final : public VpnBackend {
  public:
    // `parts.remembered` may be empty: the backend then keeps its own.
    explicit ServiceBackend(ServiceClientDeps parts);

    async::Awaitable<Result<void>> save_config(std::string config_json) override;
    async::Awaitable<Result<void>> delete_config() override;
    async::Awaitable<Result<void>> set_session_expiry(std::int64_t expires_at_ms) override;
    async::Awaitable<Result<void>> clear_session_expiry() override;
    async::Awaitable<Result<void>> start() override;
    async::Awaitable<Result<void>> stop() override;
    async::Awaitable<protocol::VpnStatus> status() override;
    async::Awaitable<std::optional<double>> ping(std::string host,
                                                 std::uint64_t timeout_ms) override;
    async::Awaitable<std::optional<text::Ipv4Address>> physical_address() override;

  private:
    // A setting: recorded, then sent; Closed and Unavailable succeed.
    async::Awaitable<Result<void>> expect_ok(protocol::Request request);

    std::shared_ptr<VpnEventSinks> sinks_;
    std::shared_ptr<SharedRememberedSettings> remembered_;
    ServiceClient client_;
};

}  // namespace zolve::vpn
