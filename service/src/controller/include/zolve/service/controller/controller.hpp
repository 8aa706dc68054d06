#pragma once

// The service's single authority over the VPN connection: the saved engine
// configuration and session expiry (in memory only), the phase, the record of
// every change the connection made, and the tasks that connect, tear down,
// reconnect and watch. It reaches the system only through the platform
// interfaces.
//
// Phases and events. "First" is the Connecting of a start, "again" the
// Connecting of a reconnect after a drop. Each phase is entered through its one
// enter_*_locked helper; the events sent are errors on the error queue (the
// phase itself is always published).
//
// clang-format off
//   event       Disconnected    Connecting first   Connecting again  Connected        Disconnecting
//   ----------  --------------  -----------------  ----------------  ---------------  -------------
//   start       check config    -                  wakes the wait    -                waits for the
//               and expiry ->                      for a fresh                        teardown,
//               Connecting (or                     configuration                      then as
//               its error)                                                            Disconnected
//   stop        -               cancel attempt ->  cancel reconnect  full teardown    waits for the
//                               Disconnecting ->   -> Disconnecting  ->               teardown
//                               Disconnected       -> Disconnected   Disconnecting
//   steps done                  -> Connected       -> Connected
//   step fails                  its error; undo    undo in reverse;
//                               in reverse ->      next attempt, or
//                               Disconnecting ->   the no-network
//                               Disconnected       wait
//   child exit  -               XRAY_EXITED or     the attempt       as drop          -
//                               HEV_TUNNEL_EXITED  fails
//                               then as stop
//   watch drop                                                       TUNNEL_DROPPED;
//                                                                    full teardown
//                                                                    but the guard
//                                                                    -> Connecting
//                                                                    again; near the
//                                                                    expiry: as stop
//   expiry      -               as stop            as stop           as stop          -
//   gave up                                        RECONNECT_FAILED
//                                                  -> Disconnected
// clang-format on
//
// "-": the phase stays and nothing is sent; a blank: the event does not arise
// in that phase.
//
// Undo: a failed or cancelled attempt takes back its changes in reverse order;
// the full teardown of an established connection takes the leak guard first,
// then the routes, then the children, and flushes the DNS cache. A reconnect
// is the exception: the dropped connection's leak guard stays in force through
// every attempt, pause and wait, each attempt's guard replacing it, and goes
// only when the reconnect ends without a connection.
//
// Locking: one mutex guards the state. It is held only for short sections
// and never across a wait or a platform call; the one exception is
// ChildProcesses::recent_output, an in-memory read, so the lock order is
// controller state, then the child table. Members ending in _locked expect
// the mutex held by the caller.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/async/oneshot.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/async/task.hpp"
#include "zolve/base/async/watch.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/protocol/vpn_error.hpp"
#include "zolve/protocol/vpn_status.hpp"
#include "zolve/service/controller/connect_records.hpp"
#include "zolve/service/controller/controller_timings.hpp"
#include "zolve/service/controller/engine_config_check.hpp"
#include "zolve/service/platform/child_processes.hpp"
#include "zolve/service/platform/clock.hpp"
#include "zolve/service/platform/connectivity_probe.hpp"
#include "zolve/service/platform/leak_guard.hpp"
#include "zolve/service/platform/network_ops.hpp"
#include "zolve/service/platform/network_watcher.hpp"
#include "zolve/service/platform/pinger.hpp"
#include "zolve/service/platform/watch_loop.hpp"

namespace zolve::controller {

using protocol::VpnError;
using protocol::VpnStatus;

// The seven platform objects and the network watch task.
struct ControllerPlatform {
    std::shared_ptr<platform::ChildProcesses> children;
    std::shared_ptr<platform::NetworkOps> network;
    std::shared_ptr<platform::LeakGuard> leak_guard;
    std::shared_ptr<platform::Pinger> pinger;
    std::shared_ptr<platform::ConnectivityProbe> probe;
    std::shared_ptr<platform::NetworkWatcherFactory> watchers;
    std::shared_ptr<platform::Clock> clock;
    platform::WatchLoop watch_loop;
};

struct ControllerOptions {
    std::filesystem::path program_folder;
    ControllerTimings timings;
};

// A signal without content: "send me a fresh configuration".
struct FreshConfigRequest {};

// The receiving ends that the event forwarder reads.
struct ControllerEvents {
    async::WatchReceiver<VpnStatus> status;
    async::QueueReceiver<VpnError> errors;
    async::QueueReceiver<FreshConfigRequest> fresh_config;
};

// Becomes true when the running attempt, reconnect or teardown has finished.
// Shared by the state and the task that finishes it, so that replacing it in
// the state never makes an old waiter think its work is done.
using Completion = std::shared_ptr<async::WatchSender<bool>>;
using CompletionReceiver = async::WatchReceiver<bool>;

// A completion not yet finished.
inline Completion make_completion() {
    return std::make_shared<async::WatchSender<bool>>(false);
}

class Controller : public std::enable_shared_from_this<Controller> {
  public:
    static std::shared_ptr<Controller> create(async::Executor executor,
                                              std::shared_ptr<time::TimeSource> time,
                                              ControllerPlatform platform,
                                              ControllerOptions options);
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // The receiving ends of the events; live on the first call only.
    ControllerEvents take_events();
    // Another receiver of the phase.
    async::WatchReceiver<VpnStatus> subscribe_status() const;

    // Starts the task that turns unexpected exits of the engine and the
    // tunnel into errors and reconnects (one per session). It holds the
    // controller weakly.
    async::TaskHandle<void> spawn_child_exit_monitor();

    // Requests of the desktop program.
    void save_config(std::string config_json);
    void clear_config();
    void set_session_expiry(std::int64_t expires_at_ms);
    void clear_session_expiry();
    // Returns once the start is decided: at once, except in Disconnecting,
    // where it first waits for the running teardown.
    async::Awaitable<void> start();
    // A receiver to wait on with wait_for_completion, none when disconnected.
    std::optional<CompletionReceiver> stop_connection();
    // stop_connection and the wait: what a stop request does. The
    // configuration and the expiry stay. False when
    // the teardown was abandoned before it finished (the service is going
    // down), so the connection may not be down.
    async::Awaitable<bool> stop();
    VpnStatus status() const;
    std::optional<platform::Ipv4Address> physical_address() const;
    async::Awaitable<std::optional<double>> ping(std::string host, time::Duration timeout);
    // The end of a service session: forgets the configuration and the expiry
    // and waits for the teardown and for every network watch to end.
    async::Awaitable<void> shutdown();

    // True once the work is finished; false when the task that owned the
    // completion went away without finishing it.
    static async::Awaitable<bool> wait_for_completion(CompletionReceiver receiver);

    // The ordered connect steps over the platform; records every change in
    // the state and leaves undoing to the caller.
    async::Awaitable<ConnectOutcome> run_connect_steps(CheckedConfig config,
                                                       async::CancellationToken token);

  private:
    struct SessionExpiry {
        async::TaskHandle<void> timer;
        std::int64_t expires_at_ms = 0;
        std::uint64_t generation = 0;
    };
    struct ReconnectContext {
        bool had_expiry = false;
        // Fired by a start while the reconnect waits for a fresh configuration.
        std::optional<async::OneShotSender<FreshConfigRequest>> wake;
        async::CancellationToken attempt_token;
        bool expiry_cleared = false;
    };
    struct State {
        VpnStatus phase = VpnStatus::Disconnected;
        std::optional<std::string> config;
        std::optional<SessionExpiry> expiry;
        std::uint64_t expiry_generation = 0;
        std::optional<platform::ChildId> engine;
        std::optional<platform::ChildId> tunnel;
        std::vector<UndoEntry> undo;
        std::optional<platform::BestRoute> physical_route;
        // A reconnect holds the dropped connection's leak guard (or its own
        // attempts' replacement) in force, outside any undo list, until it
        // connects or ends.
        bool leak_guard_kept = false;
        async::CancellationToken attempt_token;
        Completion completion;
        std::optional<ReconnectContext> reconnect;
        async::TaskHandle<void> watch_task;
        // Watches aborted but perhaps not yet ended: an abort only asks the
        // task to stop at its next await, so shutdown waits for them.
        std::vector<async::TaskHandle<void>> retired_watches;
        std::uint64_t watch_generation = 0;
    };

    // What a reconnect attempt ended with.
    struct ReconnectOutcome {
        enum class Kind { Connected, Stopped, Failed, NoNetwork };
        Kind kind = Kind::Stopped;
        std::string text;  // the failure's message or the no-network detail
    };
    // How a whole reconnect ends.
    struct ReconnectEnd {
        enum class Kind { Connected, Stopped, GaveUp };
        Kind kind = Kind::Stopped;
        std::string reason;  // why it gave up
    };
    // The no-network wait's memory across the attempts of one reconnect.
    struct NoNetworkWait;

    Controller(async::Executor executor, std::shared_ptr<time::TimeSource> time,
               ControllerPlatform platform, ControllerOptions options);

    // Phase changes, one per phase; the caller holds mutex_.
    // A new attempt: a fresh token and completion and an empty record; with
    // `reconnect`, the Connecting of a reconnect.
    void enter_connecting_locked(std::optional<ReconnectContext> reconnect = std::nullopt);
    void enter_connected_locked();
    void enter_disconnecting_locked();
    void enter_disconnected_locked();
    // What every phase change does: the phase, the watch and the reconnect
    // context that do not outlive it, and the published status.
    void change_phase_locked(VpnStatus phase);
    // Aborts the watch task (or `watch`) and keeps its handle for shutdown.
    void retire_watch_locked();
    void retire_watch_locked(async::TaskHandle<void> watch);
    void publish_status(VpnStatus phase);
    void emit_error(VpnError error);
    std::optional<CompletionReceiver> stop_connection_locked();
    ConnectionRecord take_record_locked();
    void remove_session_expiry_locked();
    void handle_connection_drop_locked(std::string_view reason, std::uint64_t now_ms);
    void handle_child_exit_locked(const platform::ChildExit& exit, std::uint64_t now_ms);

    // Recording helpers of the connect steps, each a short locked section.
    void record_physical_route(const platform::BestRoute& route);
    void record_route(const platform::RouteSpec& route);
    void record_engine(platform::ChildId id);
    void record_tunnel(platform::ChildId id);
    void record_leak_guard();
    void record_dns(platform::InterfaceIndex tunnel_interface);

    // Starts the watch of a connected tunnel and makes the phase Connected;
    // false when the token was cancelled first.
    bool start_network_watch(const ConnectedInfo& info, const async::CancellationToken& token);

    async::Awaitable<void> run_connect_task(CheckedConfig config, async::CancellationToken token,
                                            Completion completion);
    async::Awaitable<void> run_teardown_task(ConnectionRecord record, Completion completion);
    async::Awaitable<void> run_teardown_steps(std::vector<UndoEntry> undo);
    async::Awaitable<void> undo_in_reverse(std::vector<UndoEntry> undo);
    async::Awaitable<void> undo_entry(const UndoEntry& entry);
    async::Awaitable<void> flush_dns_logged();
    async::Awaitable<void> run_reconnect(ConnectionRecord record, async::CancellationToken token,
                                         Completion completion);
    // The reconnect's stages, each telling how it ended. First an attempt
    // after each pause; nothing when every one of them failed.
    async::Awaitable<std::optional<ReconnectEnd>> reconnect_after_pauses(
        const async::CancellationToken& token);
    // One paused attempt, retried while the network is missing; nothing when
    // it failed.
    async::Awaitable<std::optional<ReconnectEnd>> attempt_until_network(
        std::size_t n, NoNetworkWait& offline, const async::CancellationToken& token);
    // Then one last try, with a fresh configuration if the app sends one in time.
    async::Awaitable<ReconnectEnd> last_try_with_fresh_config(
        const async::CancellationToken& token);
    // Reports a reconnect that gave up and leaves Connecting.
    void end_reconnect_locked(const ReconnectEnd& end, const async::CancellationToken& token);
    async::Awaitable<ReconnectOutcome> reconnect_attempt(async::CancellationToken token);
    // Waits out a missing network: nothing when the attempt may be retried,
    // otherwise how the reconnect ends.
    async::Awaitable<std::optional<ReconnectEnd>> wait_for_network(
        NoNetworkWait& offline, const async::CancellationToken& token, const std::string& detail);

    static async::Awaitable<void> run_expiry_timer(std::weak_ptr<Controller> weak,
                                                   std::int64_t expires_at_ms,
                                                   std::uint64_t generation);
    static async::Awaitable<void> await_drop_verdict(
        std::weak_ptr<Controller> weak, async::OneShotReceiver<platform::DropReason> verdict,
        std::uint64_t generation);
    static async::Awaitable<void> monitor_child_exits(
        std::weak_ptr<Controller> weak, async::QueueReceiver<platform::ChildExit> exits);

    // Runs a task that holds the controller strongly until it ends.
    void spawn_owned(async::Awaitable<void> body) {
        async::spawn(executor_, keep_alive(shared_from_this(), std::move(body))).detach();
    }
    // Runs a task that holds the controller weakly (it checks for itself).
    void spawn_detached(async::Awaitable<void> body) {
        async::spawn(executor_, std::move(body)).detach();
    }
    static async::Awaitable<void> keep_alive(std::shared_ptr<Controller> self,
                                             async::Awaitable<void> body);

    const async::Executor executor_;
    const std::shared_ptr<time::TimeSource> time_;
    const ControllerPlatform platform_;
    const ControllerTimings timings_;
    const std::filesystem::path engine_path_;

    async::WatchSender<VpnStatus> status_sender_;
    // The senders stay here; the receivers move into events_.
    std::pair<async::QueueSender<VpnError>, async::QueueReceiver<VpnError>> errors_;
    std::pair<async::QueueSender<FreshConfigRequest>, async::QueueReceiver<FreshConfigRequest>>
        fresh_config_;
    std::optional<ControllerEvents> events_;

    mutable std::mutex mutex_;
    State state_;
};

// The end of a service session, or of a user's session: Controller::shutdown,
// keeping the controller alive until the tunnel is down. The next user starts
// without the last one's configuration and expiry.
async::Awaitable<void> shutdown_controller(std::shared_ptr<Controller> controller);

// The text shown for the network watch's verdict.
std::string_view drop_reason_text(platform::DropReason reason);

}  // namespace zolve::controller
