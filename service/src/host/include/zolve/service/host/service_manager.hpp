#pragma once

// The service manager as the administrative modes see it: the unit that
// runs the service, its start at boot, its stop and state, and the accounts
// the service runs its children under. Blocking calls.

#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

namespace zolve::service::host {

// The unit's name as the manager and the user know it.
inline constexpr std::string_view kServiceName = "zolve-vpn";

enum class UnitState {
    stopped,  // inactive or failed
    running,  // anything else: active, starting, stopping, reloading
};

class ServiceManager {
  public:
    virtual ~ServiceManager() = default;

    // The unit file.
    virtual bool unit_exists() = 0;
    virtual Result<void> write_unit(std::string_view text) = 0;
    virtual Result<void> remove_unit() = 0;

    // The system user and group of the engine and the desktop users; those
    // that exist already are left alone.
    virtual Result<void> ensure_accounts() = 0;

    // Whether the manager runs and answers; the cause when it does not.
    virtual Result<void> connect() = 0;
    virtual Result<void> reload() = 0;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
    // Fails for a unit the manager does not know.
    virtual Result<UnitState> query() = 0;
    virtual Result<void> stop() = 0;
};

}  // namespace zolve::service::host
