#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace zolve::service::host {

// The program's one argument.
enum class Mode { install, uninstall, run, console };

inline constexpr std::string_view kUsage = "usage: zolve-service <install|uninstall|run|console>";

// The second word of the command line, compared exactly; words after it are
// ignored. Nothing for a missing or different word.
std::optional<Mode> parse_mode(std::span<const std::string_view> arguments);

}  // namespace zolve::service::host
