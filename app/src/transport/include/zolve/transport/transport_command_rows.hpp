#pragma once

#include <vector>

#include "zolve/commands/command_table.hpp"
#include "zolve/dns/query_waves.hpp"

namespace zolve::transport {

struct TransportCommandOptions {
    dns::WaveContext waves;  // the upstream and time that dns_resolve runs its waves on
};

// http_request (state `client`: HttpClient) and dns_resolve (state
// `resolver`: dns::DohResolver), tasks of the runtime.
std::vector<commands::CommandRow> transport_command_rows(TransportCommandOptions options);

}  // namespace zolve::transport
