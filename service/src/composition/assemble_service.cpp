/*
 * Builds a running session from a controller made over the given platform. It starts the
 * controller's child-exit monitor, wraps the controller in a shared Server, and forwards the
 * controller's event stream into a broadcast sender. It then spawns the socket listener with the
 * server, the sender and the session's shutdown token. The returned RunningService holds every
 * task handle.
 */
#include "zolve/service/composition/assemble_service.hpp"

#include <utility>

#include "zolve/service/pipe/pipe_server.hpp"

namespace zolve::service {

RunningService assemble_service(async::Executor executor, std::shared_ptr<time::TimeSource> time,
                                controller::ControllerPlatform platform, ServiceOptions options) {
    // options.program_folder is copied into the controller options here, before it is moved into
    // the listener options below, so this must come first.
    auto controller = controller::Controller::create(
        executor, std::move(time), std::move(platform),
        controller::ControllerOptions{options.program_folder, options.timings});
    RunningService running;
    // The monitor holds the controller weakly, so releasing the service ends it.
    running.exit_monitor = controller->spawn_child_exit_monitor();
    running.server = std::make_shared<Server>(Server{controller});
    // Created before the forwarder is spawned with it, and before it is moved into the listener
    // below.
    EventSender events(kEventBroadcastCapacity);
    running.event_forwarder =
        async::spawn(executor, forward_events(controller->take_events(), events));
    PipeServerOptions listener_options;
    listener_options.socket_path = std::move(options.socket_path);
    listener_options.program_folder = std::move(options.program_folder);
    listener_options.on_listening = std::move(options.on_listening);
    // The listener shares running.server and running.shutdown; cancelling that token is how the
    // listener is told to stop.
    running.listener =
        async::spawn(executor, run_pipe_server(std::move(listener_options), running.server,
                                               std::move(events), running.shutdown));
    return running;
}

}  // namespace zolve::service
