#pragma once

#include <functional>
#include <vector>

#include "zolve/commands/command_table.hpp"

namespace zolve::shell {

// window_show: brings the main window back (`show_main_window`) and answers
// null, at once on the main thread; a missing window is not an error.
std::vector<commands::CommandRow> window_command_rows(std::function<void()> show_main_window);

}  // namespace zolve::shell
