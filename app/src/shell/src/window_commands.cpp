/*
 * Provides the single window_show row, which calls the given function on the main thread and then
 * always answers null.
 */
#include "zolve/shell/window_commands.hpp"

namespace zolve::shell {

using commands::CommandInput;
using commands::InvokeReply;

std::vector<commands::CommandRow> window_command_rows(std::function<void()> show_main_window) {
    std::vector<commands::CommandRow> rows;
    rows.push_back({"window_show", commands::MainThreadBody(
                                       [show = std::move(show_main_window)](const CommandInput&) {
                                           show();
                                           return InvokeReply::null();
                                       })});
    return rows;
}

}  // namespace zolve::shell
