#include "zolve/shell/window_commands.hpp"

namespace zolve::shell {

std::vector<CommandRow> window_command_rows(std::function<void()> show_main_window) {
    std::vector<CommandRow> rows;
    rows.push_back(
        {"window_show", MainThreadBody([show = std::move(show_main_window)](const CommandInput&) {
             show();
             return InvokeReply::null();
         })});
    return rows;
}

}  // namespace zolve::shell
