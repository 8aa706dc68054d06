#pragma once

#include <functional>
#include <memory>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/async/queue.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/service/platform/network_change.hpp"
#include "zolve/service/watch/raw_notice.hpp"
#include "zolve/service/watch/route_burst.hpp"

namespace zolve::watch {

// Reads the link's state now: true when it is up. A link that cannot be read
// counts as down.
using LinkUpCheck = std::function<async::Awaitable<bool>(platform::InterfaceIndex)>;

// The watcher's notice task: a link notice for a link that is not up becomes
// InterfaceDown at once; route notices and link notices alike become one
// RouteChanged per burst. Ends when the raw queue closes or the output's
// receiver is gone.
async::Awaitable<void> filter_notices(std::shared_ptr<time::TimeSource> time,
                                      async::QueueReceiver<RawNotice> raw,
                                      async::QueueSender<platform::ChangeNotice> out,
                                      LinkUpCheck link_up, RouteBurst burst = RouteBurst());

}  // namespace zolve::watch
