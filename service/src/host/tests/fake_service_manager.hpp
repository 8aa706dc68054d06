#pragma once

// The service manager played in memory: every call is recorded, and each
// answer can be scripted.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "zolve/service/host/service_manager.hpp"

namespace zolve::service::host::testing {

class FakeServiceManager final : public ServiceManager {
  public:
    bool unit_exists() override;
    Result<void> write_unit(std::string_view text) override;
    Result<void> remove_unit() override;
    Result<void> ensure_accounts() override;
    Result<void> connect() override;
    Result<void> reload() override;
    Result<void> enable() override;
    Result<void> disable() override;
    Result<UnitState> query() override;
    Result<void> stop() override;

    std::vector<std::string> calls;
    std::optional<std::string> unit;
    // A failure for the named call ("connect", "stop", ...).
    std::optional<std::pair<std::string, std::string>> failing;
    // The states the queries read in turn; the last one stays. Empty: the
    // unit is unknown (when no unit is installed).
    std::deque<UnitState> states{UnitState::stopped};

  private:
    Result<void> answer(const std::string& call);
};

}  // namespace zolve::service::host::testing
