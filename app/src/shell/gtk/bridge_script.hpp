#pragma once

#include <string>
#include <string_view>

namespace zolve::shell {

// The script message channel of the page bridge.
inline constexpr const char* kBridgeChannel = "zolve";

// Defines the frozen page-runtime object window.__ZOLVE_IPC__ (invoke and
// listen) over the channel. Answers arrive as JSON text {ok, value} or
// {ok, error}, so the page gets the error value unchanged. Events reach the
// page through the hidden window.__ZOLVE_IPC_EVENT__(event, payloadJson).
//
// The channel itself is visible to every frame of the view, so each message
// carries `key` (hex digits, made per window): it lives only in this
// script's closure, which runs in the top frame alone, and a message without
// it is refused.
std::string bridge_script(std::string_view key);

// A fresh key for bridge_script: 128 random bits as hex digits.
std::string new_bridge_key();

}  // namespace zolve::shell
