// The tray status task on real watches, with a recording tray.

#include <gtest/gtest.h>

#include "recording_tray.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/tray/tray_status_task.hpp"

namespace zolve::tray {
namespace {

using protocol::VpnStatus;
using Calls = std::vector<std::string>;

struct TrayStatusTask : ::testing::Test {
    async::TestRuntime runtime;
    std::optional<async::WatchSender<VpnStatus>> status{VpnStatus::Disconnected};
    std::optional<async::WatchSender<bool>> reconnecting{false};
    std::shared_ptr<testing::RecordingTray> tray = std::make_shared<testing::RecordingTray>();
    async::TaskHandle<void> task =
        runtime.spawn(tray_status_task(tray, tray, status->subscribe(), reconnecting->subscribe()));

    Calls drawn() {
        runtime.run_until_idle();
        return tray->take();
    }
};

TEST_F(TrayStatusTask, RedrawsOnEachChangeOfEitherWatch) {
    EXPECT_EQ(drawn(), Calls{}) << "setup drew the start; the task waits for a change";

    status->send(VpnStatus::Connecting);
    EXPECT_EQ(drawn(), (Calls{"image connecting", "tooltip Zolve — Connecting", "text Disconnect",
                              "disabled"}));

    reconnecting->send(true);
    EXPECT_EQ(drawn(), (Calls{"image connecting", "tooltip Zolve — Reconnecting…",
                              "text Disconnect", "enabled"}));

    // The flag falls back without a status change.
    reconnecting->send(false);
    EXPECT_EQ(drawn(), (Calls{"image connecting", "tooltip Zolve — Connecting", "text Disconnect",
                              "disabled"}));

    status->send(VpnStatus::Connected);
    EXPECT_EQ(drawn(), (Calls{"image connected", "tooltip Zolve — Connected", "text Disconnect",
                              "enabled"}));

    status->send(VpnStatus::Disconnecting);
    EXPECT_EQ(drawn(), (Calls{"image connecting", "tooltip Zolve — Connecting", "text Disconnect",
                              "disabled"}));

    status->send(VpnStatus::Disconnected);
    EXPECT_EQ(drawn(), (Calls{"image disconnected", "tooltip Zolve — Disconnected", "text Connect",
                              "enabled"}));
}

TEST_F(TrayStatusTask, ChangesThatArriveTogetherAreDrawnOnceWithTheLatestValues) {
    status->send(VpnStatus::Connecting);
    reconnecting->send(true);
    status->send(VpnStatus::Connected);
    EXPECT_EQ(drawn(), (Calls{"image connected", "tooltip Zolve — Connected", "text Disconnect",
                              "enabled"}));
    EXPECT_EQ(drawn(), Calls{});
}

TEST_F(TrayStatusTask, AFailedImageLeavesTheRestDrawn) {
    tray->fail_images = true;
    status->send(VpnStatus::Connected);
    EXPECT_EQ(drawn(), (Calls{"image connected", "tooltip Zolve — Connected", "text Disconnect",
                              "enabled"}));
    tray->fail_images = false;
    status->send(VpnStatus::Disconnected);
    EXPECT_EQ(drawn().size(), 4u);
}

TEST_F(TrayStatusTask, EndsWhenASenderIsGone) {
    for (const bool drop_status : {true, false}) {
        SCOPED_TRACE(drop_status ? "status" : "reconnecting");
        if (drop_status) {
            status.reset();
        } else {
            reconnecting.reset();
        }
        runtime.run_until_idle();
        EXPECT_TRUE(task.is_finished());
        EXPECT_EQ(tray->take(), Calls{});
        // A fresh pair of watches and task for the other case.
        status.emplace(VpnStatus::Disconnected);
        reconnecting.emplace(false);
        task = runtime.spawn(
            tray_status_task(tray, tray, status->subscribe(), reconnecting->subscribe()));
        runtime.run_until_idle();
        EXPECT_FALSE(task.is_finished());
    }
}

}  // namespace
}  // namespace zolve::tray
