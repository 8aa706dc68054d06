// Taking back what a connection changed: the full teardown of an established
// connection, and the plain reverse undo of an attempt that failed.

#include <algorithm>

#include "zolve/service/controller/controller.hpp"

namespace zolve::controller {

namespace {

// The leak guard goes first so no traffic is blocked while routes change;
// the children go last so the tunnel adapter outlives its routes.
int teardown_rank(const UndoEntry& entry) {
    if (std::holds_alternative<undo::LeakGuard>(entry)) {
        return 0;
    }
    if (std::holds_alternative<undo::Route>(entry)) {
        return 1;
    }
    return 2;
}

}  // namespace

async::Awaitable<void> Controller::undo_entry(const UndoEntry& entry) {
    if (std::holds_alternative<undo::LeakGuard>(entry)) {
        co_await platform_.leak_guard->disable();
    } else if (const auto* route = std::get_if<undo::Route>(&entry)) {
        if (auto deleted = co_await platform_.network->delete_route(route->route); !deleted) {
            emit_error(protocol::vpn_errors::route_cleanup_failed(deleted.error()));
        }
    } else {
        co_await platform_.children->stop_child(std::get<undo::Child>(entry).id);
    }
}

async::Awaitable<void> Controller::run_teardown_steps(std::vector<UndoEntry> undo) {
    std::reverse(undo.begin(), undo.end());
    std::stable_sort(undo.begin(), undo.end(), [](const UndoEntry& a, const UndoEntry& b) {
        return teardown_rank(a) < teardown_rank(b);
    });
    for (const auto& entry : undo) {
        co_await undo_entry(entry);
    }
    co_await flush_dns_logged();
}

async::Awaitable<void> Controller::undo_in_reverse(std::vector<UndoEntry> undo) {
    for (auto entry = undo.rbegin(); entry != undo.rend(); ++entry) {
        co_await undo_entry(*entry);
    }
    co_await flush_dns_logged();
}

async::Awaitable<void> Controller::run_teardown_task(ConnectionRecord record,
                                                     Completion completion) {
    co_await run_teardown_steps(std::move(record.undo));
    {
        std::lock_guard lock(mutex_);
        set_phase_locked(VpnStatus::Disconnected);
    }
    completion->send(true);
}

}  // namespace zolve::controller
