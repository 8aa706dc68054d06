/*
 * Maps the second command-line argument, compared exactly and case-sensitively, to one of four
 * modes; fewer than two arguments or any other word gives nullopt, and later arguments are
 * ignored.
 */
#include "zolve/service/host/mode.hpp"

namespace zolve::service::host {

std::optional<Mode> parse_mode(std::span<const std::string_view> arguments) {
    if (arguments.size() < 2) {
        return std::nullopt;
    }
    const std::string_view word = arguments[1];
    if (word == "install") {
        return Mode::install;
    }
    if (word == "uninstall") {
        return Mode::uninstall;
    }
    if (word == "run") {
        return Mode::run;
    }
    if (word == "console") {
        return Mode::console;
    }
    return std::nullopt;
}

}  // namespace zolve::service::host
