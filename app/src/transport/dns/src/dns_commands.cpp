/*
 * Thin command entry points: configuring forwards to the settings applier, and the enable switch
 * only logs a refused disable, since enabling needs no action.
 */
#include "zolve/dns/dns_commands.hpp"

namespace zolve::dns {

Result<void> dns_configure(SettingsTarget& resolver, const DnsConfig& config,
                           std::ostream& diagnostics) {
    return apply_dns_config(resolver, config, diagnostics);
}

void dns_set_enabled(bool enabled, std::ostream& diagnostics) {
    if (!enabled) {
        diagnostics << "dns: ignoring a request to disable the DoH resolver; the system "
                       "resolver is never used\n";
        diagnostics.flush();
    }
}

}  // namespace zolve::dns
