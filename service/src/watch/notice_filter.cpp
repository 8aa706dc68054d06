#include "zolve/service/watch/notice_filter.hpp"

#include <optional>
#include <utility>

#include "zolve/base/async/cancellation_token.hpp"
#include "zolve/base/async/select.hpp"

namespace zolve::watch {

namespace {

// Completes only by cancellation: the burst's side of the race while no burst
// is open.
async::Awaitable<void> never() {
    const async::CancellationToken token;
    co_await token.cancelled();
}

async::Awaitable<void> burst_due(time::TimeSource& time, std::optional<time::Instant> deadline) {
    if (!deadline) {
        co_await never();
        co_return;
    }
    co_await time.sleep_until(*deadline);
}

}  // namespace

async::Awaitable<void> filter_notices(std::shared_ptr<time::TimeSource> time,
                                      async::QueueReceiver<RawNotice> raw,
                                      async::QueueSender<platform::ChangeNotice> out,
                                      LinkUpCheck link_up, RouteBurst burst) {
    for (;;) {
        auto next = co_await async::first_of(raw.recv(), burst_due(*time, burst.deadline()));
        if (next.index() == 1) {
            burst.close();
            if (!out.send(platform::change_notice::RouteChanged{})) {
                co_return;
            }
            continue;
        }
        auto& notice = std::get<0>(next);
        if (!notice) {
            co_return;
        }
        burst.note(time->now());
        if (std::holds_alternative<raw_notice::Route>(*notice)) {
            continue;
        }
        // A link that goes down takes its IPv4 routes along without a route
        // notice, and one that comes back up brings only some of them back:
        // every link notice counts as a route change too.
        const platform::InterfaceIndex index = std::get<raw_notice::Link>(*notice).index;
        const bool up = co_await link_up(index);
        if (!up && !out.send(platform::change_notice::InterfaceDown{index})) {
            co_return;
        }
    }
}

}  // namespace zolve::watch
