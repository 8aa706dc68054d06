#pragma once

#include <iostream>
#include <ostream>
#include <vector>

#include "zolve/dns/query_waves.hpp"
#include "zolve/shell/command_table.hpp"

namespace zolve::shell {

struct TransportCommandOptions {
    dns::WaveContext waves;  // the upstream and time that dns_resolve runs its waves on
    std::ostream* diagnostics = &std::cerr;
};

// http_request (state `client`: transport::HttpClient), dns_configure,
// dns_set_enabled (at once on the main thread) and dns_resolve (state
// `resolver`: dns::DohResolver).
std::vector<CommandRow> transport_command_rows(TransportCommandOptions options);

}  // namespace zolve::shell
