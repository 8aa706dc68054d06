#pragma once

// Why the service refuses an engine configuration, and the VpnError the user
// sees for it.

#include <string>

#include "zolve/protocol/vpn_error.hpp"

namespace zolve::controller {

enum class ConfigErrorKind {
    InvalidJson,
    UnexpectedKey,
    SocksMismatch,
    ExtraInbound,
    ServerMissing,
};

struct ConfigError {
    ConfigErrorKind kind = ConfigErrorKind::InvalidJson;
    // The offending key, exactly as the configuration spells it; only for
    // UnexpectedKey (a key of the SOCKS inbound carries "inbounds[0]." first).
    std::string key;

    friend bool operator==(const ConfigError&, const ConfigError&) = default;
};

// The VpnError the user sees. The key of UnexpectedKey comes from outside,
// so the message writes it with JSON-style escapes for quotation marks,
// backslashes, control characters, line and paragraph separators and bidi
// controls: the message stays one line and the key cannot pass for other text.
protocol::VpnError config_error_to_vpn_error(const ConfigError& error);

// The error for a start without a saved configuration.
protocol::VpnError config_missing_error();

}  // namespace zolve::controller
