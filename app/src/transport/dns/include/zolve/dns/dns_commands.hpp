#pragma once

#include <iostream>
#include <ostream>

#include "zolve/base/result.hpp"
#include "zolve/dns/dns_config.hpp"
#include "zolve/dns/dns_settings.hpp"

namespace zolve::dns {

// Body of the `dns_configure` command (its `config` already read): the message
// of apply_dns_config on failure; the command answers null on success.
Result<void> dns_configure(SettingsTarget& resolver, const DnsConfig& config,
                           std::ostream& diagnostics = std::cerr);

// Body of the `dns_set_enabled` command: the resolver cannot be switched off,
// so a request to do so is only noted on `diagnostics`. Always answers null.
void dns_set_enabled(bool enabled, std::ostream& diagnostics = std::cerr);

}  // namespace zolve::dns
