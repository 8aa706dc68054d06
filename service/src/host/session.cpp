/*
 * Runs one service lifetime on an Asio coroutine executor. A builder creates the running service,
 * its listener task is watched through a one-shot channel, and the session loops on whichever
 * comes first: the listener ending or a stop signal. A user-session end only shuts the controller
 * down and keeps serving. A stop-service signal or a closed queue leaves the loop, reports
 * StopPending, shuts the controller down, cancels the service and drains the listener's end if it
 * has not been seen. Console mode feeds the same loop from a Ctrl+C waiter instead of a service
 * manager, with no status reports.
 */
#include "zolve/service/host/session.hpp"

#include <optional>
#include <utility>

#include "zolve/base/async/oneshot.hpp"
#include "zolve/base/async/select.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/service/controller/controller.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::service::host {

namespace {

using ListenerEnd = async::JoinResult<Result<void>>;

// Hands the listener's end over a one-shot channel, whose receive takes
// nothing when it loses a race (a join would take the result with it).
async::Awaitable<void> report_listener_end(async::TaskHandle<Result<void>> listener,
                                           async::OneShotSender<ListenerEnd> end) {
    auto result = co_await listener.join();
    end.send(std::move(result));
}

// Three layers are unpacked here. A failed join gives the task error. A listener that returned an
// error gives that text as it is. A listener that returned ok still counts as a failure for the
// session, since it stopped on its own.
std::string failure_of(const ListenerEnd& end) {
    if (!end) {
        return "pipe server task failed: " + end.error().message;
    }
    if (!*end) {
        return end->error();
    }
    return "pipe server stopped";
}

// An empty StatusReport, as console mode passes, makes reporting a no-op; the failure text sent is
// always empty here.
void report_to(const StatusReport& report, ServiceState state) {
    if (report) {
        report(state, {});
    }
}

}  // namespace

std::string_view name_of(ServiceState state) {
    switch (state) {
        case ServiceState::StartPending:
            return "StartPending";
        case ServiceState::Running:
            return "Running";
        case ServiceState::StopPending:
            return "StopPending";
        case ServiceState::Stopped:
            return "Stopped";
    }
    // Reached only for a value outside the four enumerators.
    return "Stopped";
}

async::Awaitable<Result<void>> run_session(ServiceBuilder build, StatusReport report,
                                           async::QueueReceiver<StopSignal> stops) {
    const async::Executor executor = co_await boost::asio::this_coro::executor;
    auto built = build(executor);
    if (!built) {
        co_return std::unexpected(std::move(built.error()));
    }
    // Held in an optional so the service is destroyed at a chosen point, after the listener's end
    // has been drained, and not at coroutine exit.
    std::optional<RunningService> running(std::move(*built));
    auto [end_sender, end_receiver] = async::oneshot<ListenerEnd>();
    auto listener_watch = async::spawn(
        executor, report_listener_end(std::move(running->listener), std::move(end_sender)));
    const auto controller = running->server->controller;
    report_to(report, ServiceState::Running);

    Result<void> outcome = ok();
    bool listener_ended = false;
    for (;;) {
        auto next = co_await async::first_of(end_receiver.receive(), stops.recv());
        if (next.index() == 0) {
            listener_ended = true;
            auto& end = std::get<0>(next);
            // An empty end means the one-shot channel closed without a value.
            outcome = fail(end ? failure_of(*end) : "pipe server task failed: no result");
            break;
        }
        const std::optional<StopSignal> signal = std::get<1>(next);
        if (signal == StopSignal::UserSessionEnded) {
            // The next user must not start with this user's server or expiry.
            log::log_str("session ended: stopping the tunnel");
            co_await controller::shutdown_controller(controller);
            continue;
        }
        break;  // StopService, or the queue closed
    }

    report_to(report, ServiceState::StopPending);
    log::log_str("stopping the tunnel");
    co_await controller::shutdown_controller(controller);
    running->shutdown.cancel();
    // When the loop left on a stop signal, the listener's end is still pending. After the cancel
    // it is awaited, so the listener finishes before the service is reset; its failure is only
    // logged, because the stop was asked for.
    if (!listener_ended) {
        const auto end = co_await end_receiver.receive();
        if (!end) {
            log::log_str("pipe server task failed: no result");
        } else if (!*end) {
            log::log_fmt("pipe server task failed: {}", end->error().message);
        } else if (!**end) {
            log::log_fmt("pipe server: {}", (*end)->error());
        }
    }
    running.reset();
    co_return outcome;
}

async::Awaitable<void> wait_ctrl_c(CtrlCWait wait, async::QueueSender<StopSignal> stops) {
    auto waited = co_await wait();
    if (waited) {
        log::log_str("Ctrl+C received");
    } else {
        log::log_fmt("cannot wait for Ctrl+C: {}", waited.error());
    }
    stops.send(StopSignal::StopService);
}

async::Awaitable<Result<void>> run_console(ServiceBuilder build, CtrlCWait wait) {
    const async::Executor executor = co_await boost::asio::this_coro::executor;
    auto [sender, receiver] = async::unbounded_queue<StopSignal>();
    auto ctrl_c = async::spawn(executor, wait_ctrl_c(std::move(wait), std::move(sender)));
    StatusReport no_reports;
    co_return co_await run_session(std::move(build), std::move(no_reports), std::move(receiver));
}

}  // namespace zolve::service::host
