/*
 * Checks the engine configuration text and returns a rebuilt copy plus the one server address.
 * check_engine_config parses the text, then copy_allowed_top_level keeps only the four allowed
 * sections and replaces any log section with a fixed one. check_socks_inbound then requires the
 * single inbound to be the engine's SOCKS listener, and find_server_address takes the address of
 * the one proxy outbound. Each stage works on the copy made by the first and stops at the first
 * refusal, returning a ConfigError whose kind, and for unexpected keys the key path, says what was
 * wrong. is_proxy_outbound and find_server_address sit outside the anonymous namespace and can be
 * called on their own.
 */
#include "zolve/service/controller/engine_config_check.hpp"

#include <array>
#include <cstddef>
#include <utility>

namespace zolve::controller {
namespace {

// The only top-level sections kept; any other key, apart from a spelling of log, is refused.
constexpr std::array<std::string_view, 4> kAllowedTopLevelKeys = {"dns", "routing", "inbounds",
                                                                  "outbounds"};
// Keys allowed on the SOCKS inbound; any other key is refused with its path.
constexpr std::array<std::string_view, 6> kAllowedInboundKeys = {"listen",   "port",     "protocol",
                                                                 "settings", "sniffing", "tag"};
// Outbound protocols that do not count as the proxy; every other protocol string, including an
// unknown one, marks an outbound as the proxy server.
constexpr std::array<std::string_view, 4> kNonProxyProtocols = {"freedom", "blackhole", "dns",
                                                                "loopback"};

// Exact, case-sensitive byte comparison against each entry in turn.
template <std::size_t N>
bool is_one_of(std::string_view key, const std::array<std::string_view, N>& allowed) {
    for (const std::string_view candidate : allowed) {
        if (key == candidate) return true;
    }
    return false;
}

bool is_ascii_upper(char c) {
    return c >= 'A' && c <= 'Z';
}

bool has_ascii_upper(std::string_view key) {
    for (const char c : key) {
        if (is_ascii_upper(c)) return true;
    }
    return false;
}

// "log" in any mix of ASCII case; only ASCII letters are folded.
bool is_log_key(std::string_view key) {
    if (key.size() != 3) return false;
    constexpr std::string_view kLog = "log";
    for (std::size_t i = 0; i < key.size(); ++i) {
        // Only 'A' to 'Z' are shifted down by 'A' - 'a', so "LoG" and "lOG" match while "lo9" does
        // not.
        const char c = is_ascii_upper(key[i]) ? static_cast<char>(key[i] - 'A' + 'a') : key[i];
        if (c != kLog[i]) return false;
    }
    return true;
}

// Null both when object is not a JSON object and when the key is absent, so callers can look up
// members of values of any type without checking the type first.
const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// False for null and for any non-string, so a number never equals the expected text.
bool is_string_equal(const json::Value* value, std::string_view expected) {
    return value != nullptr && value->is_string() &&
           value->get_ref<const std::string&>() == expected;
}

// All three must match on the same inbound; a port written as a string, a negative number or a
// fraction is never equal, since only unsigned numbers are compared.
bool is_engine_socks_inbound(const json::Value& inbound) {
    const json::Value* port = member(inbound, "port");
    return is_string_equal(member(inbound, "protocol"), "socks") &&
           is_string_equal(member(inbound, "listen"), kEngineSocksListen) && port != nullptr &&
           port->is_number_unsigned() && port->get<std::uint64_t>() == kEngineSocksPort;
}

// key stays empty for every kind except UnexpectedKey.
std::unexpected<ConfigError> refuse(ConfigErrorKind kind, std::string key = {}) {
    return std::unexpected(ConfigError{kind, std::move(key)});
}

// Keeps the allowed top-level keys and drops every spelling of "log"; the
// first other key in byte order is the one reported.
std::expected<json::Value, ConfigError> copy_allowed_top_level(const json::Value& input) {
    json::Value config = json::Value::object();
    for (const auto& [key, value] : input.get_ref<const json::Value::object_t&>()) {
        if (is_log_key(key)) continue;
        if (has_ascii_upper(key) || !is_one_of(key, kAllowedTopLevelKeys)) {
            return refuse(ConfigErrorKind::UnexpectedKey, key);
        }
        // Sections are copied as they are; their contents are checked only by the steps that
        // follow.
        config[key] = value;
    }
    // The engine runs with the service's rights: it writes no log files.
    config["log"] = {{"access", "none"}, {"loglevel", "warning"}};
    return config;
}

std::expected<void, ConfigError> check_socks_inbound(const json::Value& config) {
    const json::Value* inbounds = member(config, "inbounds");
    // A missing, non-list or empty inbounds is reported as the same mismatch as a list without the
    // expected inbound.
    if (inbounds == nullptr || !inbounds->is_array() || inbounds->empty()) {
        return refuse(ConfigErrorKind::SocksMismatch);
    }
    const json::Value* socks = nullptr;
    for (const json::Value& inbound : *inbounds) {
        if (is_engine_socks_inbound(inbound)) {
            socks = &inbound;
            break;
        }
    }
    if (socks == nullptr) return refuse(ConfigErrorKind::SocksMismatch);
    // Checked only after the SOCKS inbound was found, so two foreign inbounds report SocksMismatch
    // rather than ExtraInbound.
    if (inbounds->size() > 1) return refuse(ConfigErrorKind::ExtraInbound);
    for (const auto& [key, value] : socks->get_ref<const json::Value::object_t&>()) {
        if (!is_one_of(key, kAllowedInboundKeys)) {
            // With exactly one inbound, the SOCKS inbound is index 0, which the reported path
            // names.
            return refuse(ConfigErrorKind::UnexpectedKey, "inbounds[0]." + key);
        }
    }
    return {};
}

}  // namespace

// A missing or non-string protocol counts as not a proxy, so find_server_address skips such an
// outbound.
bool is_proxy_outbound(const json::Value& outbound) {
    const json::Value* protocol = member(outbound, "protocol");
    if (protocol == nullptr || !protocol->is_string()) return false;
    return !is_one_of(protocol->get_ref<const std::string&>(), kNonProxyProtocols);
}

std::expected<text::Ipv4Address, ConfigError> find_server_address(const json::Value& config) {
    const json::Value* outbounds = member(config, "outbounds");
    if (outbounds == nullptr || !outbounds->is_array()) {
        return refuse(ConfigErrorKind::ServerMissing);
    }
    const json::Value* proxy = nullptr;
    for (const json::Value& outbound : *outbounds) {
        if (!is_proxy_outbound(outbound)) continue;
        // A second proxy outbound is refused with the same kind as none, since only one address
        // can be returned.
        if (proxy != nullptr) return refuse(ConfigErrorKind::ServerMissing);
        proxy = &outbound;
    }
    if (proxy == nullptr) return refuse(ConfigErrorKind::ServerMissing);

    const json::Value* server = nullptr;
    std::size_t servers = 0;
    if (const json::Value* settings = member(*proxy, "settings")) {
        // Entries of both lists are counted together: one vnext entry plus one servers entry makes
        // two and is refused below; a list that is missing or not an array adds nothing.
        for (const std::string_view list_key : {"vnext", "servers"}) {
            const json::Value* list = member(*settings, list_key);
            if (list == nullptr || !list->is_array()) continue;
            for (const json::Value& element : *list) {
                // server ends on the last element seen, which is the only one when the count is 1.
                server = &element;
                ++servers;
            }
        }
    }
    if (servers != 1) return refuse(ConfigErrorKind::ServerMissing);

    // The routes are made for this address, so it must be the one address the
    // engine reads from the text: plain dotted decimal, nothing looser.
    const json::Value* address = member(*server, "address");
    if (address == nullptr || !address->is_string()) return refuse(ConfigErrorKind::ServerMissing);
    const auto parsed = text::parse_ipv4_strict(address->get_ref<const std::string&>());
    if (!parsed) return refuse(ConfigErrorKind::ServerMissing);
    return *parsed;
}

std::expected<CheckedConfig, ConfigError> check_engine_config(std::string_view text) {
    // The strict reader also refuses duplicate keys: which of two values the
    // engine would take is not ours to guess.
    const auto document = json::parse(text);
    // Text that does not parse, and a root that is an array, string or number, are both
    // InvalidJson.
    if (!document || !document->root().is_object()) return refuse(ConfigErrorKind::InvalidJson);

    // The later checks and the returned text all use this filtered copy, so dropped log keys never
    // reach the engine.
    auto config = copy_allowed_top_level(document->root());
    if (!config) return std::unexpected(std::move(config.error()));
    if (auto socks = check_socks_inbound(*config); !socks) {
        return std::unexpected(std::move(socks.error()));
    }
    auto server = find_server_address(*config);
    if (!server) return std::unexpected(std::move(server.error()));

    // Every string was checked as UTF-8 by the parser, so writing cannot fail.
    return CheckedConfig{config->dump(-1, ' ', false, json::Value::error_handler_t::replace),
                         *server};
}

}  // namespace zolve::controller
