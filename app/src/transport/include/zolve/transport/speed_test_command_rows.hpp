#pragma once

#include <vector>

#include "zolve/commands/command_table.hpp"

namespace zolve::transport {

// speed_latency and speed_probe, tasks of the runtime, with the state
// arguments `clients` (SpeedTestClients) and `backend`
// (std::shared_ptr<vpn::VpnBackend>).
std::vector<commands::CommandRow> speed_test_command_rows();

}  // namespace zolve::transport
