#pragma once

// The system's resolver configuration where systemd-resolved does not run:
// /etc/resolv.conf pointed at the tunnel's DNS server while connected, its
// original kept aside and put back afterwards. Blocking calls.

#include <cstddef>
#include <filesystem>

#include "zolve/base/result.hpp"
#include "zolve/service/platform/route_records.hpp"

namespace zolve::platform_linux {

struct ResolvConfFiles {
    std::filesystem::path resolv_conf = "/etc/resolv.conf";
    // Root's own folder (made root's alone if missing; refused when anyone
    // else could write to it), where the original is kept while it is
    // replaced. It outlasts a reboot, so a run that never ended still has its
    // original put back at the next start.
    std::filesystem::path kept_folder = "/var/lib/zolve";
};

// Keeps the original first: its bytes, the link it is, or that there was
// none. A kept original is never replaced, so one left by an earlier call or
// by a killed run is still the machine's own. A regular file is rewritten in
// place (its owner, mode and mounts stay); a link or a missing file is
// replaced by a file. On a failure after the original was kept, it is put
// back.
Result<void> point_resolv_conf_at(const ResolvConfFiles& files, platform::Ipv4Address server);

// Puts the kept original back and forgets it. False when none was kept.
Result<bool> restore_resolv_conf(const ResolvConfFiles& files);

// Removes the half-written copies of the original that a run killed while
// keeping it left in the kept folder; how many there were. Nothing is
// removed from a folder that is not the service's own.
Result<std::size_t> remove_unfinished_copies(const ResolvConfFiles& files);

}  // namespace zolve::platform_linux
