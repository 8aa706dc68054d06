/*
 * Builds the JSON payloads for status and error events and runs the three forwarding loops. The
 * status and error loops each read one item, emit it to the page, consult the shared
 * ReconnectTracker and pass any notice to the notifier; the needs-config loop only emits. Each
 * loop returns once its channel reports that no more items can come.
 */
#include "zolve/vpn/vpn_event_forwarders.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "zolve/vpn/connection_notice.hpp"

namespace zolve::vpn {

namespace {

// Keys in insertion order; invalid UTF-8 (which the service's reader never
// lets through) is replaced rather than thrown over.
std::string compact(const nlohmann::ordered_json& value) {
    // Indent -1 gives compact output with no spaces; with ensure_ascii false, non-ASCII text such
    // as é is written as is rather than escaped.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string status_payload_json(protocol::VpnStatus status) {
    nlohmann::ordered_json payload;
    payload["status"] = std::string(protocol::name_of(status));
    return compact(payload);
}

std::string error_payload_json(const protocol::VpnError& error) {
    nlohmann::ordered_json payload;
    payload["code"] = error.code;
    payload["severity"] = std::string(protocol::name_of(error.severity));
    payload["message"] = error.message;
    return compact(payload);
}

async::Awaitable<void> forward_status(async::WatchReceiver<protocol::VpnStatus> status,
                                      ForwarderDeps parts) {
    for (;;) {
        // False once the watch has no sender left, which is the loop's only way out.
        const bool changed = co_await status.changed();
        if (!changed) {
            co_return;
        }
        // Reads only the latest value, so two sends between wake-ups are emitted once, as the
        // second.
        const protocol::VpnStatus current = status.borrow_and_mark_seen();
        (void)parts.emitter->emit(event_name::kStatus, status_payload_json(current));
        if (const auto notice = parts.tracker->observe(current)) {
            show_connection_notice(*parts.notifier, *notice);
        }
    }
}

async::Awaitable<void> forward_errors(async::QueueReceiver<protocol::VpnError> errors,
                                      ForwarderDeps parts) {
    for (;;) {
        const std::optional<protocol::VpnError> error = co_await errors.recv();
        if (!error) {
            co_return;
        }
        // Unlike the status loop, this updates the tracker before emitting, so the reconnecting
        // flag already reflects this error when the event goes out.
        const auto notice = parts.tracker->observe(error->code);
        (void)parts.emitter->emit(event_name::kError, error_payload_json(*error));
        if (notice) {
            show_connection_notice(*parts.notifier, *notice);
        }
    }
}

async::Awaitable<void> forward_needs_config(async::QueueReceiver<FreshConfigNeeded> requests,
                                            std::shared_ptr<EventEmitter> emitter) {
    for (;;) {
        const std::optional<FreshConfigNeeded> request = co_await requests.recv();
        // An empty result means the queue closed; a request carries no data, so its payload is
        // always null.
        if (!request) {
            co_return;
        }
        (void)emitter->emit(event_name::kNeedsConfig, "null");
    }
}

}  // namespace zolve::vpn
