#pragma once

// Everything in the desktop program that controls the VPN goes through this
// interface: the page's VPN commands, the quit sequence and the speed test.
// It is held as a shared handle (std::shared_ptr<VpnBackend>) and every
// operation may run at the same time as the others, from any task of the
// runtime. Keep the handle alive until an operation has finished.

#include <cstdint>
#include <optional>
#include <string>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/text.hpp"
#include "zolve/protocol/vpn_status.hpp"

namespace zolve::vpn {

class VpnBackend {
  public:
    virtual ~VpnBackend() = default;

    // The engine configuration (JSON text, passed on unparsed).
    virtual async::Awaitable<Result<void>> save_config(std::string config_json) = 0;
    virtual async::Awaitable<Result<void>> delete_config() = 0;
    // Milliseconds since 1970-01-01 UTC.
    virtual async::Awaitable<Result<void>> set_session_expiry(std::int64_t expires_at_ms) = 0;
    virtual async::Awaitable<Result<void>> clear_session_expiry() = 0;
    virtual async::Awaitable<Result<void>> start() = 0;
    virtual async::Awaitable<Result<void>> stop() = 0;
    // Never fails: the last status known when the service gives none.
    virtual async::Awaitable<protocol::VpnStatus> status() = 0;
    // The round trip in milliseconds; nothing when none was measured.
    virtual async::Awaitable<std::optional<double>> ping(std::string host,
                                                         std::uint64_t timeout_ms) = 0;
    // The physical adapter's IPv4 address; nothing when there is none.
    virtual async::Awaitable<std::optional<text::Ipv4Address>> physical_address() = 0;
};

}  // namespace zolve::vpn
