#pragma once

// The eight VPN commands as rows of the dispatcher. Each runs as a task of
// its own. It reads its state argument `backend` (the application's
// std::shared_ptr<VpnBackend>) first, then its page arguments, and answers
// with the body's JSON value or rejects with its text.

#include <vector>

#include "zolve/commands/command_table.hpp"

namespace zolve::vpn {

std::vector<commands::CommandRow> vpn_command_rows();

}  // namespace zolve::vpn
