/*
 * Removes the service through a ServiceManager in a fixed order: connect, query the unit, stop it
 * if it is not stopped and poll until it is, then disable it, remove the unit and reload the
 * manager. The first failing step ends the call with its error, and nothing after it runs. A
 * failed stop does not end the call; its text is kept and added to the timeout message, because
 * the unit may still stop. Only on success is a line written to `out`.
 */
#include "zolve/service/host/uninstall.hpp"

#include <optional>
#include <string>

namespace zolve::service::host {

async::Awaitable<Result<void>> uninstall_service(ServiceManager& manager, time::TimeSource& time,
                                                 std::ostream& out) {
    if (auto connected = manager.connect(); !connected) {
        co_return fail("cannot open the service control manager: {}", connected.error());
    }
    auto state = manager.query();
    if (!state) {
        co_return fail("cannot open {}: {}", kServiceName, state.error());
    }
    if (*state != UnitState::stopped) {
        std::optional<std::string> stop_failure;
        if (auto stopped = manager.stop(); !stopped) {
            stop_failure = stopped.error();
        }
        // The limit counts from after the stop request; each sleep is clamped to it, so the last
        // query happens exactly at the limit.
        const time::Instant limit = time.now() + kStopLimit;
        for (;;) {
            auto now_state = manager.query();
            if (!now_state) {
                co_return fail("cannot query {}: {}", kServiceName, now_state.error());
            }
            if (*now_state == UnitState::stopped) {
                break;
            }
            // The state is checked before the clock, so a unit that is stopped at the last query
            // counts as stopped even at the limit.
            if (time.now() >= limit) {
                co_return fail("{} did not stop within {}{}", kServiceName, "30s",
                               stop_failure ? " (" + *stop_failure + ")" : std::string());
            }
            co_await time.sleep_until(std::min(time.now() + kStopQueryInterval, limit));
        }
    }
    if (auto disabled = manager.disable(); !disabled) {
        co_return fail("cannot delete {}: {}", kServiceName, disabled.error());
    }
    if (auto removed = manager.remove_unit(); !removed) {
        co_return fail("cannot delete {}: {}", kServiceName, removed.error());
    }
    if (auto reloaded = manager.reload(); !reloaded) {
        co_return fail("cannot reload the service control manager: {}", reloaded.error());
    }
    out << "uninstalled " << kServiceName << '\n';
    co_return ok();
}

}  // namespace zolve::service::host
