#include "zolve/vpn/service_backend.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>
#include <variant>

#include "zolve/protocol/line_writer.hpp"
#include "zolve/protocol/vpn_error.hpp"

namespace zolve::vpn {

// Requests are named before they are awaited on: g++ 12 destroys a
// temporary made inside a co_await expression twice (see awaitable.hpp).

namespace {

namespace request = protocol::request;
namespace response = protocol::response;

void log_line(std::string_view line) {
    fmt::print(stderr, "{}\n", line);
}

// What the next replay sends, recorded before the request goes out.
void remember(RememberedSettings& settings, const protocol::Request& setting) {
    if (const auto* save = std::get_if<request::SaveConfig>(&setting)) {
        settings.configuration = remembered::SavedConfig{save->config_json};
    } else if (std::holds_alternative<request::DeleteConfig>(setting)) {
        settings.configuration = remembered::DeletedConfig{};
    } else if (const auto* set = std::get_if<request::SetSessionExpiry>(&setting)) {
        settings.expiry = remembered::ExpirySet{set->expires_at_ms};
    } else if (std::holds_alternative<request::ClearSessionExpiry>(setting)) {
        settings.expiry = remembered::ExpiryCleared{};
    }
}

// The outcome of a request that expects `ok`: success, the service's own
// message, the unexpected-answer or the did-not-answer text. Nothing when the
// service could not be reached (Closed, Unavailable): the caller decides.
std::optional<Result<void>> ok_outcome(const ServiceReply& reply) {
    if (!reply) {
        if (reply.error() == ServiceError::TimedOut) {
            return fail(std::string(kServiceTimedOutText));
        }
        return std::nullopt;
    }
    if (std::holds_alternative<response::Ok>(*reply)) {
        return ok();
    }
    if (const auto* refused = std::get_if<response::Error>(&*reply)) {
        return fail(refused->message);
    }
    log_line(fmt::format("vpn service: expected Ok, got {}", describe(*reply)));
    return fail(std::string(kUnexpectedAnswerText));
}

// The settings the backend records and its client replays: the caller's, or
// a fresh set.
std::shared_ptr<SharedRememberedSettings> own_settings(ServiceClientDeps& parts) {
    if (!parts.remembered) {
        parts.remembered = std::make_shared<SharedRememberedSettings>();
    }
    return parts.remembered;
}

}  // namespace

bool fits_request_line(std::string_view config_json, std::size_t limit) {
    // Escaping only lengthens the text, so a text over the limit never fits.
    if (config_json.size() > limit) {
        return false;
    }
    const protocol::RequestEnvelope longest{std::numeric_limits<std::uint64_t>::max(),
                                            request::SaveConfig{std::string(config_json)}};
    // The line feed does not count.
    return protocol::write_request_line(longest).size() - 1 <= limit;
}

ServiceBackend::ServiceBackend(ServiceClientDeps parts)
    : sinks_(parts.sinks), remembered_(own_settings(parts)), client_(std::move(parts)) {}

async::Awaitable<Result<void>> ServiceBackend::expect_ok(protocol::Request setting) {
    remembered_->modify([&setting](RememberedSettings& settings) { remember(settings, setting); });
    const ServiceReply reply = co_await client_.send_request(std::move(setting));
    co_return ok_outcome(reply).value_or(ok());
}

async::Awaitable<Result<void>> ServiceBackend::save_config(std::string config_json) {
    // The service would drop a client that sends a longer line, and the
    // remembered text would then fail every replay: refuse it here, before
    // it is remembered or sent.
    if (!fits_request_line(config_json)) {
        co_return fail(std::string(kConfigTooLargeText));
    }
    protocol::Request setting = request::SaveConfig{std::move(config_json)};
    co_return co_await expect_ok(std::move(setting));
}

async::Awaitable<Result<void>> ServiceBackend::delete_config() {
    protocol::Request setting = request::DeleteConfig{};
    co_return co_await expect_ok(std::move(setting));
}

async::Awaitable<Result<void>> ServiceBackend::set_session_expiry(std::int64_t expires_at_ms) {
    protocol::Request setting = request::SetSessionExpiry{expires_at_ms};
    co_return co_await expect_ok(std::move(setting));
}

async::Awaitable<Result<void>> ServiceBackend::clear_session_expiry() {
    protocol::Request setting = request::ClearSessionExpiry{};
    co_return co_await expect_ok(std::move(setting));
}

async::Awaitable<Result<void>> ServiceBackend::start() {
    protocol::Request start = request::Start{};
    const ServiceReply reply = co_await client_.send_request(std::move(start));
    if (auto outcome = ok_outcome(reply)) {
        co_return std::move(*outcome);
    }
    // The user learns of it from the error event, not from the result.
    sinks_->status.send(protocol::VpnStatus::Disconnected);
    sinks_->errors.send(protocol::vpn_errors::vpn_service_unavailable());
    co_return ok();
}

async::Awaitable<Result<void>> ServiceBackend::stop() {
    protocol::Request stop = request::Stop{};
    const ServiceReply reply = co_await client_.send_request(std::move(stop));
    // A service that cannot be reached has no tunnel to stop.
    co_return ok_outcome(reply).value_or(ok());
}

async::Awaitable<protocol::VpnStatus> ServiceBackend::status() {
    protocol::Request status = request::Status{};
    const ServiceReply reply = co_await client_.send_request(std::move(status));
    if (!reply) {
        if (reply.error() == ServiceError::TimedOut) {
            co_return sinks_->status.borrow();
        }
        co_return protocol::VpnStatus::Disconnected;
    }
    if (const auto* answer = std::get_if<response::Status>(&*reply)) {
        co_return answer->status;
    }
    log_line(fmt::format("vpn service: expected a status, got {}", describe(*reply)));
    co_return sinks_->status.borrow();
}

async::Awaitable<std::optional<double>> ServiceBackend::ping(std::string host,
                                                             std::uint64_t timeout_ms) {
    protocol::Request ping = request::Ping{std::move(host), timeout_ms};
    const ServiceReply reply = co_await client_.send_request(std::move(ping));
    if (reply) {
        if (const auto* answer = std::get_if<response::Ping>(&*reply)) {
            co_return answer->latency_ms;
        }
    }
    co_return std::nullopt;
}

async::Awaitable<std::optional<text::Ipv4Address>> ServiceBackend::physical_address() {
    protocol::Request query = request::PhysicalAddress{};
    const ServiceReply reply = co_await client_.send_request(std::move(query));
    if (reply) {
        if (const auto* answer = std::get_if<response::PhysicalAddress>(&*reply)) {
            co_return answer->ip;
        }
    }
    co_return std::nullopt;
}

}  // namespace zolve::vpn
