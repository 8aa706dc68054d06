/*
 * Implements the fake service manager. Each call is first recorded and then fails only when its
 * name matches the scripted failing call. The unit-writing calls change the stored unit only on
 * success. Queries fail when no unit is stored and otherwise read the scripted states in turn,
 * keeping the last one.
 */
#include "fake_service_manager.hpp"

namespace zolve::service::host::testing {

Result<void> FakeServiceManager::answer(const std::string& call) {
    calls.push_back(call);
    if (failing && failing->first == call) {
        return fail(failing->second);
    }
    return ok();
}

// Not recorded in calls, so the expected call sequences leave it out.
bool FakeServiceManager::unit_exists() {
    return unit.has_value();
}

Result<void> FakeServiceManager::write_unit(std::string_view text) {
    auto result = answer("write_unit");
    if (result) {
        unit = std::string(text);
    }
    return result;
}

Result<void> FakeServiceManager::remove_unit() {
    auto result = answer("remove_unit");
    if (result) {
        unit.reset();
    }
    return result;
}

Result<void> FakeServiceManager::ensure_accounts() {
    return answer("ensure_accounts");
}
Result<void> FakeServiceManager::connect() {
    return answer("connect");
}
Result<void> FakeServiceManager::reload() {
    return answer("reload");
}
Result<void> FakeServiceManager::enable() {
    return answer("enable");
}
Result<void> FakeServiceManager::disable() {
    return answer("disable");
}
Result<void> FakeServiceManager::stop() {
    return answer("stop");
}

Result<UnitState> FakeServiceManager::query() {
    // A scripted query failure takes precedence over the missing-unit error.
    if (auto result = answer("query"); !result) {
        return std::unexpected(std::move(result.error()));
    }
    if (!unit) {
        return fail("Unit zolve-vpn.service not loaded.");
    }
    const UnitState state = states.front();
    // The last state is never popped, so every later query repeats it; for example, states
    // {starting, running} give starting, running, running.
    if (states.size() > 1) {
        states.pop_front();
    }
    return state;
}

}  // namespace zolve::service::host::testing
