// The phase changes: each phase's one entry and what leaving a phase ends.

#include "zolve/service/controller/controller.hpp"

namespace zolve::controller {

// A new attempt gets its own cancellation token and completion and starts with no engine, tunnel
// or undo entries from an earlier one. The reconnect context is stored only after
// change_phase_locked, because that call drops any context present; stored first, it would be gone
// at once.
void Controller::enter_connecting_locked(std::optional<ReconnectContext> reconnect) {
    state_.attempt_token = async::CancellationToken();
    state_.completion = make_completion();
    state_.engine.reset();
    state_.tunnel.reset();
    state_.undo.clear();
    change_phase_locked(VpnStatus::Connecting);
    state_.reconnect = std::move(reconnect);
}

void Controller::enter_connected_locked() {
    change_phase_locked(VpnStatus::Connected);
}

void Controller::enter_disconnecting_locked() {
    change_phase_locked(VpnStatus::Disconnecting);
}

void Controller::enter_disconnected_locked() {
    change_phase_locked(VpnStatus::Disconnected);
}

// Every phase but Connected retires the network watch, and only Disconnected also forgets the
// physical route. Any phase change drops the reconnect context. If the expiry was cleared during
// that reconnect, it is removed now unless the reconnect ended Connected.
void Controller::change_phase_locked(VpnStatus phase) {
    state_.phase = phase;
    if (phase != VpnStatus::Connected) {
        if (phase == VpnStatus::Disconnected) {
            state_.physical_route.reset();
        }
        retire_watch_locked();
    }
    if (state_.reconnect) {
        if (phase != VpnStatus::Connected && state_.reconnect->expiry_cleared) {
            remove_session_expiry_locked();
        }
        // Dropping the context drops its wake sender, which ends a reconnect
        // that waits for a fresh configuration.
        state_.reconnect.reset();
    }
    publish_status(phase);
}

void Controller::retire_watch_locked() {
    retire_watch_locked(std::move(state_.watch_task));
}

// An invalid handle is a no-op. Abort only asks the task to end, so the handle is kept in
// retired_watches until it reports finished. Finished handles are pruned on each retire, so the
// list holds only watches still winding down.
void Controller::retire_watch_locked(async::TaskHandle<void> watch) {
    if (!watch.valid()) {
        return;
    }
    watch.abort();
    auto& retired = state_.retired_watches;
    std::erase_if(retired, [](const async::TaskHandle<void>& old) { return old.is_finished(); });
    retired.push_back(std::move(watch));
}

void Controller::publish_status(VpnStatus phase) {
    status_sender_.send(phase);
}

void Controller::emit_error(VpnError error) {
    errors_.first.send(std::move(error));
}

// Returns a receiver that fires when the connection is fully down, or nullopt when there is
// nothing to stop. A Connecting attempt is cancelled and reuses the completion made by
// enter_connecting_locked; a Disconnecting one is simply joined.
std::optional<CompletionReceiver> Controller::stop_connection_locked() {
    switch (state_.phase) {
        case VpnStatus::Connected: {
            ConnectionRecord record = take_record_locked();
            // A fresh completion is made before subscribing, so the receiver waits for this
            // teardown and not for the completion of the connect that already finished.
            state_.completion = make_completion();
            auto receiver = state_.completion->subscribe();
            enter_disconnecting_locked();
            spawn_owned(run_teardown_task(std::move(record), state_.completion));
            return receiver;
        }
        case VpnStatus::Connecting:
            state_.attempt_token.cancel();
            enter_disconnecting_locked();
            return state_.completion->subscribe();
        case VpnStatus::Disconnecting:
            return state_.completion->subscribe();
        case VpnStatus::Disconnected:
            return std::nullopt;
    }
    return std::nullopt;
}

// The record takes over the engine, tunnel and undo list, and the state is emptied, so no later
// teardown or attempt undoes the same entries a second time.
ConnectionRecord Controller::take_record_locked() {
    ConnectionRecord record{state_.engine, state_.tunnel, std::move(state_.undo)};
    state_.engine.reset();
    state_.tunnel.reset();
    state_.undo.clear();
    return record;
}

}  // namespace zolve::controller
