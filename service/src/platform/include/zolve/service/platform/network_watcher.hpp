#pragma once

#include <memory>

#include "zolve/base/async/queue.hpp"
#include "zolve/base/result.hpp"
#include "zolve/service/platform/network_change.hpp"

namespace zolve::platform {

// A receiver of the system's network-change notices. Dropping it cancels its
// registrations; its queue closes once the senders are gone.
class NetworkWatcher {
  public:
    virtual ~NetworkWatcher() = default;

    // The live queue on the first call, a closed one afterwards.
    virtual async::QueueReceiver<ChangeNotice> take_changes() = 0;
};

// Makes a new watcher; called once per established connection.
class NetworkWatcherFactory {
  public:
    virtual ~NetworkWatcherFactory() = default;

    virtual Result<std::shared_ptr<NetworkWatcher>> create() = 0;
    Result<std::shared_ptr<NetworkWatcher>> operator()() { return create(); }
};

}  // namespace zolve::platform
