#pragma once

#include <iostream>
#include <ostream>
#include <vector>

#include "zolve/commands/command_table.hpp"

namespace zolve::dns {

// dns_configure and dns_set_enabled (state `resolver`: DohResolver), at once
// on the main thread; both note what they refuse or ignore on `diagnostics`.
std::vector<commands::CommandRow> dns_command_rows(std::ostream& diagnostics = std::cerr);

}  // namespace zolve::dns
