#pragma once

#include <string_view>

namespace zolve::shell {

// The script message channel of the page bridge.
inline constexpr const char* kBridgeChannel = "zolve";

// Defines the frozen page-runtime object window.__ZOLVE_IPC__ (invoke and
// listen) over the channel. Answers arrive as JSON text {ok, value} or
// {ok, error}, so the page gets the error value unchanged. Events reach the
// page through the hidden window.__ZOLVE_IPC_EVENT__(event, payloadJson).
std::string_view bridge_script();

}  // namespace zolve::shell
