#pragma once

// Every way of ending the program goes through one quit sequence: ask the
// service to stop the VPN, wait for Disconnected, then exit, with one budget
// for both. Exit requests of the event loop that would end the program with
// the VPN up are held back and start the sequence instead.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/watch.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/protocol/vpn_status.hpp"
#include "zolve/quit/quit_guard.hpp"
#include "zolve/vpn/vpn_backend.hpp"

namespace zolve::quit {

// One budget for stopping and for waiting together.
inline constexpr time::Duration kQuitDeadline = std::chrono::seconds(3);
// What a restart request carries as its exit code.
inline constexpr int kRestartExitCode = 2147483647;

inline constexpr std::string_view kStopFailedLine = "failed to stop the VPN on quit: {}";
inline constexpr std::string_view kDeadlinePassedLine =
    "the VPN did not stop within {}; quitting anyway";

// What the sequence needs of the application. The backend and the status
// receiver are taken when the sequence starts, from the application state.
struct QuitDeps {
    QuitGuard guard;
    async::Executor runtime;  // where quit_task runs
    std::shared_ptr<time::TimeSource> time;
    std::function<std::shared_ptr<vpn::VpnBackend>()> backend;
    // A new receiver of the status watch on each call.
    std::function<async::WatchReceiver<protocol::VpnStatus>()> status;
    // Asks the event loop to exit with the code; callable from any thread.
    std::function<void(int)> exit;
    time::Duration deadline = kQuitDeadline;
    std::ostream* diagnostics = nullptr;  // null: standard error
};

class QuitSequence {
  public:
    explicit QuitSequence(QuitDeps parts) : parts_(std::move(parts)) {}

    const QuitDeps& parts() const { return parts_; }

    // Starts quit_task unless the sequence has begun already; returns at once.
    // Any thread, any number of callers at the same time.
    void request_quit();

  private:
    QuitDeps parts_;
};

// Stop, wait for Disconnected (both within the deadline, with the two lines),
// then exit with code 0.
async::Awaitable<void> quit_task(QuitDeps parts);

enum class ExitVerdict { let_through, hold_back };

// The run-event handler's answer to one exit request (`code` as the request
// carries it): through when quitting has begun or the VPN is Disconnected;
// a restart starts the sequence and goes through at once; any other request
// is held back and starts the sequence. `status` is the registered receiver.
ExitVerdict on_run_event(QuitSequence& sequence,
                         const async::WatchReceiver<protocol::VpnStatus>& status,
                         std::optional<int> code);

}  // namespace zolve::quit
