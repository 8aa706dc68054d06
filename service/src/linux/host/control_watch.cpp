/*
 * Turns the events that end the service, SIGINT or SIGTERM and logind's removal of a user session,
 * into StopSignal values sent on one queue. Signals are awaited by a coroutine on the given
 * executor; sessions are read by SessionWatch on a thread of its own, which polls the system bus
 * and looks at a stop flag between waits. watch_service_controls bundles both into one
 * ControlWatch, so they live until it is released, and a bus it cannot reach is only logged, not a
 * failure.
 */
#include "zolve/service/linux/host/control_watch.hpp"

#include <signal.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <memory>
#include <thread>

#include "zolve/base/async/task.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::platform_linux {

namespace {

namespace asio = boost::asio;
using service::host::StopSignal;

// With no argument filter, the removal of any session, of any user, matches.
constexpr const char* kSessionRemovedMatch =
    "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
    "interface='org.freedesktop.login1.Manager',member='SessionRemoved'";
// How long the reader waits for the bus before it looks at its stop flag.
constexpr std::uint64_t kBusWaitMicroseconds = 200'000;

// The logind signals, read on a thread of their own.
class SessionWatch {
  public:
    SessionWatch(sd_bus* bus, async::QueueSender<StopSignal> stops)
        : bus_(bus), stops_(std::move(stops)) {}
    // The reader thread uses bus_, so it is told to stop and joined before the slot and the bus
    // are released; the join can take up to one bus wait of 200 ms.
    ~SessionWatch() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        sd_bus_slot_unref(slot_);
        sd_bus_flush_close_unref(bus_);
    }
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

    Result<void> start() {
        // Synchronous: once it returns the bus delivers matching signals.
        const int result = sd_bus_add_match(bus_, &slot_, kSessionRemovedMatch, on_removed, this);
        if (result < 0) {
            return fail("sd_bus_add_match failed: {}", std::strerror(-result));
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                // A positive count means a message was handled and more may be queued, so the loop
                // goes straight round; only at zero does it wait.
                const int processed = sd_bus_process(bus_, nullptr);
                if (processed < 0) {
                    service::log::log_fmt("cannot watch for user sessions any more: {}",
                                          std::strerror(-processed));
                    return;
                }
                if (processed == 0) {
                    sd_bus_wait(bus_, kBusWaitMicroseconds);
                }
            }
        });
        return ok();
    }

  private:
    // Called from sd_bus_process, so on the reader thread rather than on the runtime.
    static int on_removed(sd_bus_message*, void* data, sd_bus_error*) {
        static_cast<SessionWatch*>(data)->stops_.send(StopSignal::UserSessionEnded);
        return 0;
    }

    sd_bus* bus_;
    sd_bus_slot* slot_ = nullptr;
    async::QueueSender<StopSignal> stops_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

async::Awaitable<void> send_stop_on_termination(async::QueueSender<StopSignal> stops) {
    auto waited = co_await wait_for_termination();
    if (!waited) {
        service::log::log_fmt("cannot wait for SIGTERM: {}", waited.error());
    }
    // Reached also when waiting failed, so a failure to set up or wait for the signals stops the
    // service at once; a cancelled wait throws instead and sends nothing.
    stops.send(StopSignal::StopService);
}

}  // namespace

async::Awaitable<Result<void>> wait_for_termination() {
    const async::Executor executor = co_await asio::this_coro::executor;
    boost::system::error_code error;
    asio::signal_set signals(executor);
    signals.add(SIGINT, error);
    if (!error) {
        signals.add(SIGTERM, error);
    }
    if (error) {
        co_return fail("sigaction failed: {}", error.message());
    }
    co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, error));
    // Cancellation is rethrown rather than returned, so a task that is torn down does not look
    // like a signal and send_stop_on_termination sends no StopService.
    if (error == asio::error::operation_aborted) {
        throw boost::system::system_error(error);
    }
    if (error) {
        co_return fail("signal wait failed: {}", error.message());
    }
    co_return ok();
}

Result<service::host::ControlWatch> watch_user_sessions(async::QueueSender<StopSignal> stops) {
    sd_bus* bus = nullptr;
    if (const int result = sd_bus_open_system(&bus); result < 0) {
        return fail("cannot reach the system bus: {}", std::strerror(-result));
    }
    // From here the watch owns the bus: if start fails, dropping it unrefs the bus, with no thread
    // to join.
    auto watch = std::make_shared<SessionWatch>(bus, std::move(stops));
    if (auto started = watch->start(); !started) {
        return std::unexpected(std::move(started.error()));
    }
    return service::host::ControlWatch(std::move(watch));
}

Result<service::host::ControlWatch> watch_service_controls(async::Executor executor,
                                                           async::QueueSender<StopSignal> stops) {
    struct Controls {
        async::TaskHandle<void> signals;
        service::host::ControlWatch sessions;
    };
    auto controls = std::make_shared<Controls>();
    // stops is copied into the signal task here, before it is moved into the session watch below.
    controls->signals = async::spawn(executor, send_stop_on_termination(stops));
    if (auto sessions = watch_user_sessions(std::move(stops)); sessions) {
        controls->sessions = std::move(*sessions);
    } else {
        service::log::log_warning("cannot watch for user sessions: {}", sessions.error());
    }
    return service::host::ControlWatch(std::move(controls));
}

}  // namespace zolve::platform_linux
