#pragma once

// The machine's resolver file, /run and /var/lib kept out of reach of a test
// that runs the service's own code as root: the network namespace of the
// test entry (unshare -n) shares the machine's mounts, so a start's restore of
// the DNS settings, the kept original or the service's lock would otherwise be
// the machine's own, and a kept original another test leaves for a moment
// would be put into the machine's /etc/resolv.conf.

#include <filesystem>
#include <string>

#include "zolve/base/result.hpp"

namespace zolve::testing {

// A mount namespace of this process's own (and of what it starts) in which
// /etc/resolv.conf is `resolv_conf`, bound over it, and /run and /var/lib are
// empty. The process must have one thread only (unshare's rule).
Result<void> enter_private_system_files(const std::filesystem::path& resolv_conf);

// Whether this process is in such a namespace now: /run and /var/lib are
// empty file systems of its own and /etc/resolv.conf is not the machine's
// file. A test checks it before it writes any of them.
bool system_files_are_private();

// The machine's resolver file as it is now, also from inside such a namespace
// (read through the root this process had before it entered one; empty when
// it cannot be read).
std::string machine_resolver_file();

}  // namespace zolve::testing
