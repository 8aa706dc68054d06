#pragma once

#include <string>

#include "zolve/identity/identity.hpp"

namespace zolve::desktop_linux {

// The identity of this machine and session: the machine's files and the
// Secret Service, within kCredentialStoreLimit per entry. Blocks the caller
// for as long as the store takes (the limit at most per entry).
identity::Identity compute_device_identity(std::string app_version);

}  // namespace zolve::desktop_linux
