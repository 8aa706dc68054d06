#include "zolve/service/composition/build_service.hpp"

#include <memory>
#include <utility>

#include "zolve/service/linux/children/child_processes.hpp"
#include "zolve/service/linux/guard/leak_guard.hpp"
#include "zolve/service/linux/network/network_ops.hpp"
#include "zolve/service/linux/probes/http_head_probe.hpp"
#include "zolve/service/linux/probes/icmp_pinger.hpp"
#include "zolve/service/linux/probes/system_clock.hpp"
#include "zolve/service/linux/watch/network_watcher.hpp"

namespace zolve::service {

Result<RunningService> build_service(async::Executor executor, ServiceOptions options) {
    const auto time = time::real_time();
    platform_linux::ChildProcessesOptions child_options;
    child_options.program_folder = options.program_folder;
    child_options.time = time;
    auto children = platform_linux::make_child_processes(std::move(child_options));
    if (!children) {
        return fail("cannot start the child-process spawner: {}", children.error());
    }
    controller::ControllerPlatform platform;
    platform.children = std::move(*children);
    platform.network = platform_linux::make_network_ops();
    platform_linux::NetworkWatchOptions watch_options;
    watch_options.time = time;
    platform.watchers = platform_linux::make_network_watcher_factory(executor, watch_options);
    platform.probe = std::make_shared<platform_linux::HttpHeadProbe>(time);
    platform.leak_guard = platform_linux::make_leak_guard();
    platform.pinger = std::make_shared<platform_linux::IcmpPinger>(platform.network);
    platform.clock = std::make_shared<platform_linux::SystemClock>();
    platform.watch_loop = platform_linux::make_linux_watch_loop(time);
    return assemble_service(std::move(executor), time, std::move(platform), std::move(options));
}

}  // namespace zolve::service
