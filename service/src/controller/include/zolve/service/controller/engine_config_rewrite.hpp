#pragma once

// Rewrites a checked engine configuration for the physical interface of the
// route to the server: direct traffic leaves through that interface instead of
// looping into the tunnel, and multicast and broadcast are dropped.

#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

namespace zolve::controller {

inline constexpr std::string_view kDropOutboundTag = "zolve-drop";

// Takes the text of a CheckedConfig and the interface alias; gives compact
// JSON with keys in ascending byte order, or a short English error text.
Result<std::string> bind_to_interface(std::string_view checked_text,
                                      std::string_view interface_alias);

}  // namespace zolve::controller
