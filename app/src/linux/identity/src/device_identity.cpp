/*
 * Builds this machine's identity from the Linux machine facts, which live on this function's stack
 * for the duration of the call, and a new Secret Service store with default credential options.
 */
#include "zolve/desktop_linux/device_identity.hpp"

#include <memory>

#include "zolve/desktop_linux/linux_identity_sources.hpp"
#include "zolve/desktop_linux/secret_service_store.hpp"

namespace zolve::desktop_linux {

identity::Identity compute_device_identity(std::string app_version) {
    LinuxIdentitySources sources;
    return identity::compute_identity({.app_version = std::move(app_version),
                                       .sources = &sources,
                                       .credentials = std::make_shared<SecretServiceStore>(),
                                       .credential_options = {}});
}

}  // namespace zolve::desktop_linux
