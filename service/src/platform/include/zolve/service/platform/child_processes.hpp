#pragma once

#include <string>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/result.hpp"
#include "zolve/service/platform/child_records.hpp"

namespace zolve::platform {

// The engine and tunnel processes. Callable from any thread.
class ChildProcesses {
  public:
    virtual ~ChildProcesses() = default;

    // Starts the engine with `config` on its standard input.
    virtual async::Awaitable<Result<ChildId>> start_engine(std::string config) = 0;
    // Writes `tunnel_config` to hev.yml in the program folder and starts the tunnel.
    virtual async::Awaitable<Result<ChildId>> start_tunnel(std::string tunnel_config) = 0;
    // Returns once the child has gone and its exit is queued; at once for an
    // unknown id, an ended child or a stop already under way.
    virtual async::Awaitable<void> stop_child(ChildId id) = 0;
    // The live exit queue on the first call, a closed one afterwards.
    virtual async::QueueReceiver<ChildExit> take_exits() = 0;
    // At most 200 lines, oldest first; empty for an unknown id. An in-memory
    // read: the controller may call it while holding its state lock.
    virtual std::vector<std::string> recent_output(ChildId id) = 0;
};

}  // namespace zolve::platform
