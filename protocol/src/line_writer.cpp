/*
 * Serializes protocol messages into single JSON lines through a JsonLineBuilder, writing each key
 * in a fixed order. A request line is the bare envelope {"id":…,"body":…}. Lines from the service
 * wrap their payload as {"kind":"response"|"event","data":…}: responses put the whole envelope
 * under data, while events put their body there directly, with no id. Each write_body overload
 * opens the body object with the name from type_name and then adds only the fields its alternative
 * carries.
 */
#include "zolve/protocol/line_writer.hpp"

#include <type_traits>

#include "json_line_builder.hpp"

namespace zolve::protocol {

namespace {

using detail::JsonLineBuilder;

// Each body object: `type` first, then the fields in their declared order.
void write_body(JsonLineBuilder& out, const Request& request) {
    // Alternatives with no branch below, such as Start or Status, get only the "type" key, so a
    // Stop request writes {"type":"stop"}.
    out.open_object().key("type").string(type_name(request));
    std::visit(
        [&out](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, request::SaveConfig>) {
                out.key("configJson").string(r.config_json);
            } else if constexpr (std::is_same_v<T, request::SetSessionExpiry>) {
                out.key("expiresAtMs").signed_integer(r.expires_at_ms);
            } else if constexpr (std::is_same_v<T, request::Ping>) {
                // Example: a Ping with host "a" and timeout 5 writes
                // {"type":"ping","host":"a","timeoutMs":5}.
                out.key("host").string(r.host);
                out.key("timeoutMs").unsigned_integer(r.timeout_ms);
            }
        },
        request);
    out.close_object();
}

void write_body(JsonLineBuilder& out, const Response& response) {
    out.open_object().key("type").string(type_name(response));
    std::visit(
        [&out](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, response::Status>) {
                out.key("status").string(name_of(r.status));
            } else if constexpr (std::is_same_v<T, response::Ping>) {
                // The key is always written; number_or_null puts either the latency or null under
                // it.
                out.key("latencyMs").number_or_null(r.latency_ms);
            } else if constexpr (std::is_same_v<T, response::PhysicalAddress>) {
                // The key goes out before the branch, so an address and its absence both produce
                // "ip", the latter as null.
                out.key("ip");
                if (r.ip) {
                    out.string(r.ip->to_string());
                } else {
                    out.null();
                }
            } else if constexpr (std::is_same_v<T, response::Error>) {
                out.key("message").string(r.message);
            }
        },
        response);
    out.close_object();
}

void write_body(JsonLineBuilder& out, const Event& event) {
    out.open_object().key("type").string(type_name(event));
    std::visit(
        [&out](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::Status>) {
                out.key("status").string(name_of(e.status));
            } else if constexpr (std::is_same_v<T, VpnError>) {
                out.key("code").string(e.code);
                out.key("severity").string(name_of(e.severity));
                out.key("message").string(e.message);
            }
        },
        event);
    out.close_object();
}

template <typename Body>
void write_envelope(JsonLineBuilder& out, const Envelope<Body>& envelope) {
    // The "body" key is left open here, and write_body fills in its value.
    out.open_object().key("id").unsigned_integer(envelope.id).key("body");
    write_body(out, envelope.body);
    out.close_object();
}

}  // namespace

std::string write_request_line(const RequestEnvelope& envelope) {
    JsonLineBuilder out;
    write_envelope(out, envelope);
    // finish is called on an rvalue, so the builder cannot be used after this.
    return std::move(out).finish();
}

std::string write_response_line(const ResponseEnvelope& envelope) {
    JsonLineBuilder out;
    out.open_object().key("kind").string("response").key("data");
    write_envelope(out, envelope);
    // Closes the outer kind/data wrapper after the envelope has closed its own object.
    out.close_object();
    return std::move(out).finish();
}

std::string write_event_line(const Event& event) {
    JsonLineBuilder out;
    out.open_object().key("kind").string("event").key("data");
    write_body(out, event);
    out.close_object();
    return std::move(out).finish();
}

std::string write_server_message_line(const ServerMessage& message) {
    // Any ServerMessage that is not a response envelope is written as an Event.
    if (const auto* response = std::get_if<ResponseEnvelope>(&message)) {
        return write_response_line(*response);
    }
    return write_event_line(std::get<Event>(message));
}

}  // namespace zolve::protocol
