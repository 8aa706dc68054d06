#include "zolve/service/composition/build_service.hpp"

#include <memory>
#include <utility>

#include "zolve/service/linux/children/child_processes.hpp"
#include "zolve/service/linux/common/platform_call_pool.hpp"
#include "zolve/service/linux/guard/leak_guard.hpp"
#include "zolve/service/linux/network/network_ops.hpp"
#include "zolve/service/linux/probes/http_head_probe.hpp"
#include "zolve/service/linux/probes/icmp_pinger.hpp"
#include "zolve/service/linux/probes/system_clock.hpp"
#include "zolve/service/linux/watch/network_watcher.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::service {

Result<RunningService> build_service(async::Executor executor, ServiceOptions options) {
    // Only the one run: what looks left behind may belong to a run still going.
    auto instance_lock = InstanceLock::take(options.instance_lock_path);
    if (!instance_lock) {
        return std::unexpected(std::move(instance_lock.error()));
    }
    const auto time = time::real_time();
    // A run that was killed while connected left the system's resolver
    // pointed at the tunnel; put the original back first, before anything
    // slower is started and before anything connects.
    if (auto restored = platform_linux::restore_dns_left_by_ended_run(); !restored) {
        log::log_warning("cannot restore the DNS settings of an earlier run: {}", restored.error());
    } else if (*restored) {
        log::log_str("restored the DNS settings an earlier run left behind");
    }
    // Its host route to the server outlives it too (the tunnel's routes went
    // with the adapter), and would stand in the way of the next connect.
    if (auto removed = platform_linux::delete_routes_left_by_ended_run(); !removed) {
        log::log_warning("cannot remove the routes an earlier run left behind: {}",
                         removed.error());
    } else if (*removed != 0) {
        log::log_fmt("removed {} {} an earlier run left behind", *removed,
                     *removed == 1 ? "route" : "routes");
    }
    platform_linux::ChildProcessesOptions child_options;
    child_options.program_folder = options.program_folder;
    child_options.time = time;
    auto children = platform_linux::make_child_processes(std::move(child_options));
    if (!children) {
        return fail("cannot start the child-process spawner: {}", children.error());
    }
    // Route lookups and leak-guard batches share one pool of their own, so
    // pings and other blocking work never hold up a connect's steps.
    const auto platform_calls = platform_linux::make_platform_call_pool();
    controller::ControllerPlatform platform;
    platform.children = std::move(*children);
    platform_linux::NetworkOpsOptions network_options;
    network_options.calls = platform_calls;
    platform.network = platform_linux::make_network_ops(std::move(network_options));
    platform_linux::NetworkWatchOptions watch_options;
    watch_options.time = time;
    platform.watchers = platform_linux::make_network_watcher_factory(executor, watch_options);
    platform.probe = std::make_shared<platform_linux::HttpHeadProbe>(time);
    auto leak_guard = platform_linux::make_leak_guard({.calls = platform_calls});
    if (!leak_guard) {
        return fail("cannot start the leak guard: {}", leak_guard.error());
    }
    platform.leak_guard = std::move(*leak_guard);
    platform.pinger = std::make_shared<platform_linux::IcmpPinger>(platform.network);
    platform.clock = std::make_shared<platform_linux::SystemClock>();
    platform.watch_loop = platform_linux::make_linux_watch_loop(time);
    RunningService running =
        assemble_service(std::move(executor), time, std::move(platform), std::move(options));
    running.instance_lock.emplace(std::move(*instance_lock));
    return running;
}

}  // namespace zolve::service
