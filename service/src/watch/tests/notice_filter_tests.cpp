// The notice task: which link notices become InterfaceDown, and when a burst
// of default-route notices becomes its one RouteChanged.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "zolve/base/async/test_runtime.hpp"
#include "zolve/service/watch/notice_filter.hpp"

namespace zolve::watch {
namespace {

using namespace std::chrono_literals;
using platform::ChangeNotice;

// One output notice with the virtual time since the start at which it arrived.
struct Seen {
    time::Duration at;
    ChangeNotice notice;
};

// One raw notice, to be sent at an offset from the start.
struct Timed {
    time::Duration at;
    RawNotice notice;
};

// Feeds the raw notices at their times, then collects what came out until
// `until` (virtual time from the start).
std::vector<Seen> filter(const std::vector<Timed>& raw_notices, time::Duration until,
                         std::set<platform::InterfaceIndex> up_links = {}) {
    async::TestRuntime runtime;
    auto time = runtime.time();
    const auto start = time->now();
    auto [raw_sender, raw_receiver] = async::unbounded_queue<RawNotice>();
    auto [out_sender, out_receiver] = async::unbounded_queue<ChangeNotice>();
    // Only links listed in up_links count as up; any other index reads as down.
    LinkUpCheck link_up = [up_links](platform::InterfaceIndex index) -> async::Awaitable<bool> {
        co_return up_links.contains(index);
    };
    auto task = runtime.spawn(
        filter_notices(time, std::move(raw_receiver), std::move(out_sender), std::move(link_up)));
    // Takes the raw sender by value, so when the feeder returns the sender is destroyed and the
    // raw queue closes. Sleeping until `until` first gives every burst due by then time to come
    // out.
    auto feed = [&](async::QueueSender<RawNotice> sender) -> async::Awaitable<void> {
        for (const auto& timed : raw_notices) {
            co_await time->sleep_until(start + timed.at);
            sender.send(timed.notice);
        }
        co_await time->sleep_until(start + until);
    };
    auto collect = [&]() -> async::Awaitable<std::vector<Seen>> {
        std::vector<Seen> seen;
        for (;;) {
            auto notice = co_await out_receiver.recv();
            if (!notice) {
                co_return seen;
            }
            seen.push_back({time->now() - start, *notice});
        }
    };
    // The collector runs from the start, so each output is stamped with the virtual time it
    // arrived.
    auto collector = runtime.spawn(collect());
    runtime.block_on(feed(std::move(raw_sender)));
    // The feeder's sender is gone: the filter ends and closes its output.
    return runtime.block_on(collector.join()).value();
}

std::vector<Timed> route_changes_every(time::Duration step, time::Duration from,
                                       time::Duration to) {
    std::vector<Timed> notices;
    // Both ends count: 0 s to 4 s in 500 ms steps gives nine notices.
    for (auto at = from; at <= to; at += step) {
        notices.push_back({at, raw_notice::Route{}});
    }
    return notices;
}

std::vector<time::Duration> times_of(const std::vector<Seen>& seen) {
    std::vector<time::Duration> times;
    for (const auto& entry : seen) {
        // Every output in these cases must be a RouteChanged.
        EXPECT_EQ(entry.notice, ChangeNotice(platform::change_notice::RouteChanged{}));
        times.push_back(entry.at);
    }
    return times;
}

struct BurstCase {
    std::string name;
    std::vector<Timed> notices;
    std::vector<time::Duration> expected;
};

class RouteBurstTable : public ::testing::TestWithParam<BurstCase> {};

TEST_P(RouteBurstTable, GivesOneRouteChangedPerBurst) {
    EXPECT_EQ(times_of(filter(GetParam().notices, 10s)), GetParam().expected);
}

// Deadlines are min(last + 1 s, first + 3 s). Five notices from 0 s to 2 s give min(3 s, 3 s) = 3
// s. A lone notice at 2 s gives 3 s. Notices at 0 s and 5 s form two bursts, due at 1 s and 6 s.
// In the first case, notices after the close at 3 s open a new burst whose last notice is at 4 s,
// so it is due at 5 s.
INSTANTIATE_TEST_SUITE_P(
    Debounce, RouteBurstTable,
    ::testing::Values(
        // Still arriving at the burst's limit: one at 3 s, then the rest's at
        // 1 s after the last.
        BurstCase{"EveryHalfSecondForFourSeconds", route_changes_every(500ms, 0s, 4s), {3s, 5s}},
        BurstCase{"FiveInTwoSeconds", route_changes_every(500ms, 0s, 2s), {3s}},
        BurstCase{"OneAlone", {{2s, raw_notice::Route{}}}, {3s}},
        BurstCase{
            "TwoQuietBursts", {{0s, raw_notice::Route{}}, {5s, raw_notice::Route{}}}, {1s, 6s}}),
    [](const auto& param_info) { return param_info.param.name; });

// Link 3 is not up, so its InterfaceDown comes at 1 s, and its notice also opens a burst due 1 s
// later. A link notice and a route notice half a second apart share one burst: min(1.5 s + 1 s, 1
// s + 3 s) = 2.5 s.
TEST(NoticeFilter, LinkThatIsNotUpIsDownAtOnceAndEveryLinkNoticeIsARouteChange) {
    struct Case {
        const char* name;
        std::vector<Timed> notices;
        std::vector<ChangeNotice> expected;
        std::vector<time::Duration> at;
    };
    const ChangeNotice changed = platform::change_notice::RouteChanged{};
    const std::vector<Case> cases = {
        // Its routes went with it, unannounced.
        {"a link goes down",
         {{1s, raw_notice::Link{3}}},
         {platform::change_notice::InterfaceDown{3}, changed},
         {1s, 2s}},
        // It may come back without its routes.
        {"a link comes up", {{1s, raw_notice::Link{4}}}, {changed}, {2s}},
        {"a link and a route in one burst",
         {{1s, raw_notice::Link{4}}, {1500ms, raw_notice::Route{}}},
         {changed},
         {2500ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only link 4 is up in every case.
        const auto seen = filter(c.notices, 10s, {4});
        std::vector<ChangeNotice> notices;
        std::vector<time::Duration> at;
        for (const auto& entry : seen) {
            notices.push_back(entry.notice);
            at.push_back(entry.at);
        }
        EXPECT_EQ(notices, c.expected);
        EXPECT_EQ(at, c.at);
    }
}

// With the output's receiver dropped, the InterfaceDown for the down link 1 cannot be sent, so the
// filter ends even though the raw queue is still open.
TEST(NoticeFilter, EndsWhenItsOutputIsDropped) {
    async::TestRuntime runtime;
    auto [raw_sender, raw_receiver] = async::unbounded_queue<RawNotice>();
    auto [out_sender, out_receiver] = async::unbounded_queue<ChangeNotice>();
    LinkUpCheck link_up = [](platform::InterfaceIndex) -> async::Awaitable<bool> {
        co_return false;
    };
    auto task = runtime.spawn(filter_notices(runtime.time(), std::move(raw_receiver),
                                             std::move(out_sender), std::move(link_up)));
    { auto dropped = std::move(out_receiver); }
    raw_sender.send(raw_notice::Link{1});
    runtime.run_until_idle();
    EXPECT_TRUE(task.is_finished());
}

}  // namespace
}  // namespace zolve::watch
