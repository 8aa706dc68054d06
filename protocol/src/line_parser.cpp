/*
 * Turns one line's text into typed protocol values. The text goes through json::parse and must
 * have an object at its root. Both sides share read_envelope, which reads `id` and then the `body`
 * object, and takes the function that reads the body. Each body reader first reads `type` and then
 * only the fields that type needs. parse_server_message checks `kind` and `data` before choosing
 * between a response envelope and a bare event. The first check that fails ends the parse with
 * that fault's description, and later fields are never looked at.
 */
#include "zolve/protocol/line_parser.hpp"

#include <string>
#include <utility>

#include "zolve/base/json_reader.hpp"
#include "zolve/base/text.hpp"

namespace zolve::protocol {

namespace {

using json::ObjectReader;

// For example {"type":"ping","host":"a","timeoutMs":500} gives Ping{"a", 500}. Types without
// fields return at once, without reading anything else from the body.
Result<Request> read_request_body(const ObjectReader& body) {
    const auto type = body.string("type");
    if (!type) return fail(type.error());
    if (*type == "saveConfig") {
        auto config = body.string("configJson");
        if (!config) return fail(config.error());
        return request::SaveConfig{std::move(*config)};
    }
    if (*type == "deleteConfig") return request::DeleteConfig{};
    if (*type == "setSessionExpiry") {
        // The expiry is read as a signed 64-bit value, while `id` and `timeoutMs` go through u64.
        const auto expires = body.i64("expiresAtMs");
        if (!expires) return fail(expires.error());
        return request::SetSessionExpiry{*expires};
    }
    if (*type == "clearSessionExpiry") return request::ClearSessionExpiry{};
    if (*type == "start") return request::Start{};
    if (*type == "stop") return request::Stop{};
    if (*type == "status") return request::Status{};
    if (*type == "ping") {
        auto host = body.string("host");
        if (!host) return fail(host.error());
        const auto timeout = body.u64("timeoutMs");
        if (!timeout) return fail(timeout.error());
        return request::Ping{std::move(*host), *timeout};
    }
    if (*type == "physicalAddress") return request::PhysicalAddress{};
    // The fault names the field and its rule, not the unknown value.
    return fail(body.describe("type", "is not a known request type"));
}

// Responses and events share this status reader, and the name must match one of the four status
// names exactly.
Result<VpnStatus> read_status(const ObjectReader& body) {
    const auto name = body.string("status");
    if (!name) return fail(name.error());
    if (const auto status = vpn_status_from_name(*name)) return *status;
    return fail(body.describe("status", "is not a known status"));
}

Result<Response> read_response_body(const ObjectReader& body) {
    const auto type = body.string("type");
    if (!type) return fail(type.error());
    if (*type == "ok") return response::Ok{};
    if (*type == "status") {
        const auto status = read_status(body);
        if (!status) return fail(status.error());
        return response::Status{*status};
    }
    if (*type == "ping") {
        // The outer check is the read itself; the inner optional then stands for a latency that
        // may be absent.
        const auto latency = body.optional_number("latencyMs");
        if (!latency) return fail(latency.error());
        return response::Ping{*latency};
    }
    if (*type == "physicalAddress") {
        const auto ip = body.optional_string("ip");
        if (!ip) return fail(ip.error());
        // A null `ip` means there is no physical route, and the response is returned with no
        // address.
        if (!*ip) return response::PhysicalAddress{};
        // The text must parse as a dotted IPv4 address. On failure, the fault describes the rule
        // and never repeats the text.
        const auto address = text::parse_ipv4_strict(**ip);
        if (!address) return fail(body.describe("ip", "must be null or a dotted IPv4 address"));
        return response::PhysicalAddress{*address};
    }
    if (*type == "error") {
        auto message = body.string("message");
        if (!message) return fail(message.error());
        return response::Error{std::move(*message)};
    }
    return fail(body.describe("type", "is not a known response type"));
}

Result<Event> read_event(const ObjectReader& body) {
    const auto type = body.string("type");
    if (!type) return fail(type.error());
    if (*type == "status") {
        const auto status = read_status(body);
        if (!status) return fail(status.error());
        return event::Status{*status};
    }
    // The error event's fields sit flat in `data`, and all three are required. `code` is taken as
    // any string; it is not checked here against the known codes.
    if (*type == "error") {
        auto code = body.string("code");
        if (!code) return fail(code.error());
        const auto severity_name = body.string("severity");
        if (!severity_name) return fail(severity_name.error());
        const auto severity = severity_from_name(*severity_name);
        if (!severity) return fail(body.describe("severity", "must be \"error\" or \"warning\""));
        auto message = body.string("message");
        if (!message) return fail(message.error());
        return VpnError{std::move(*code), *severity, std::move(*message)};
    }
    if (*type == "needsFreshConfig") return event::NeedsFreshConfig{};
    return fail(body.describe("type", "is not a known event type"));
}

// Serves both directions; `read_body` takes the body's ObjectReader and returns a Result of that
// side's variant.
template <typename Body, typename ReadBody>
Result<Envelope<Body>> read_envelope(const ObjectReader& envelope, ReadBody read_body) {
    // `id` is read before `body`, so a line missing both reports the missing `id`.
    const auto id = envelope.u64("id");
    if (!id) return fail(id.error());
    const auto body_reader = envelope.object("body");
    if (!body_reader) return fail(body_reader.error());
    auto body = read_body(*body_reader);
    if (!body) return fail(body.error());
    // Built in place: moving a finished Envelope into the Result trips a false
    // maybe-uninitialized warning in GCC 12 at -O2.
    return Result<Envelope<Body>>(std::in_place, *id, std::move(*body));
}

}  // namespace

Result<RequestEnvelope> parse_request_envelope(std::string_view text) {
    const auto document = json::parse(text);
    if (!document) return fail(document.error());
    const auto root = ObjectReader::root(*document);
    if (!root) return fail(root.error());
    return read_envelope<Request>(*root, read_request_body);
}

Result<ServerMessage> parse_server_message(std::string_view text) {
    const auto document = json::parse(text);
    if (!document) return fail(document.error());
    const auto root = ObjectReader::root(*document);
    if (!root) return fail(root.error());
    const auto kind = root->string("kind");
    if (!kind) return fail(kind.error());
    // `kind` is checked before `data` is looked at, so a bad kind is reported even when `data` is
    // missing too.
    if (*kind != "response" && *kind != "event") {
        return fail(root->describe("kind", "must be \"response\" or \"event\""));
    }
    const auto data = root->object("data");
    if (!data) return fail(data.error());
    if (*kind == "response") {
        auto envelope = read_envelope<Response>(*data, read_response_body);
        if (!envelope) return fail(envelope.error());
        // The response envelope becomes the first alternative of ServerMessage. An event has no
        // envelope and no id, and becomes the second alternative below.
        return std::move(*envelope);
    }
    auto event = read_event(*data);
    if (!event) return fail(event.error());
    return std::move(*event);
}

}  // namespace zolve::protocol
