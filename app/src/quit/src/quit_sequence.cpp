#include "zolve/quit/quit_sequence.hpp"

#include <fmt/format.h>

#include <iostream>
#include <string>

#include "zolve/base/async/task.hpp"
#include "zolve/base/time/timeout.hpp"

namespace zolve::quit {

namespace {

using protocol::VpnStatus;

// "3s" for the shipped deadline; spans that are not whole seconds in ms.
std::string span_text(time::Duration span) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

void write_line(std::ostream& out, const std::string& line) {
    // One write per line, so that lines of other threads do not interleave.
    out << (line + '\n') << std::flush;
}

async::Awaitable<bool> stop_and_wait(std::shared_ptr<vpn::VpnBackend> backend,
                                     async::WatchReceiver<VpnStatus> status, std::ostream& out) {
    if (backend) {
        Result<void> stopped = co_await backend->stop();
        if (!stopped) {
            write_line(out, fmt::format(fmt::runtime(kStopFailedLine), stopped.error()));
        }
    }
    // A sender gone ends the wait as well.
    const auto disconnected = [](const VpnStatus& value) {
        return value == VpnStatus::Disconnected;
    };
    (void)co_await status.wait_for(disconnected);
    co_return true;
}

}  // namespace

void QuitSequence::request_quit() {
    if (!parts_.guard.begin()) {
        return;
    }
    async::spawn(parts_.runtime, quit_task(parts_)).detach();
}

async::Awaitable<void> quit_task(QuitDeps parts) {
    std::ostream& out = parts.diagnostics ? *parts.diagnostics : std::cerr;
    std::shared_ptr<vpn::VpnBackend> backend = parts.backend ? parts.backend() : nullptr;
    auto work = stop_and_wait(std::move(backend), parts.status(), out);
    const std::optional<bool> finished =
        co_await time::timeout(*parts.time, parts.deadline, std::move(work));
    if (!finished) {
        write_line(out, fmt::format(fmt::runtime(kDeadlinePassedLine), span_text(parts.deadline)));
    }
    parts.exit(0);
}

ExitVerdict on_run_event(QuitSequence& sequence, const async::WatchReceiver<VpnStatus>& status,
                         std::optional<int> code) {
    if (sequence.parts().guard.quitting()) {
        return ExitVerdict::let_through;
    }
    if (status.borrow() == VpnStatus::Disconnected) {
        return ExitVerdict::let_through;
    }
    sequence.request_quit();
    // A restart is not held back: the sequence gets only the time until the
    // process ends.
    return code == kRestartExitCode ? ExitVerdict::let_through : ExitVerdict::hold_back;
}

}  // namespace zolve::quit
