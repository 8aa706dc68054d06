/*
 * Drives the three forwarders on a test runtime through event channels and records what reaches
 * the page and the desktop. Tests feed statuses and errors through the sinks and run the runtime
 * until idle after each, so the tasks see them one at a time. They then compare the emitted
 * events, the notice bodies and the tracker's flag. Separate tests cover status de-duplication,
 * payload escaping, an emitter that fails and the end of every task when the channels close.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recording_seams.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/vpn/vpn_event_forwarders.hpp"

namespace zolve::vpn {
namespace {

using protocol::VpnError;
using protocol::VpnStatus;
using testing::EmittedEvent;

// These build the expected compact payloads by hand and insert the texts unescaped, so they suit
// only messages with no quotes or backslashes.
EmittedEvent status_event(std::string_view name) {
    return {"vpn://status", fmt::format("{{\"status\":\"{}\"}}", name)};
}
EmittedEvent error_event(std::string_view code, std::string_view severity,
                         std::string_view message) {
    return {"vpn://error", fmt::format(R"({{"code":"{}","severity":"{}","message":"{}"}})", code,
                                       severity, message)};
}

// The expected notice bodies, written out here so the tests compare against literal text rather
// than against body_of.
const std::string kDropped = "Zolve VPN disconnected \u2014 reconnecting\u2026";
const std::string kReconnected = "Zolve VPN reconnected";
const std::string kGaveUp = "Zolve VPN is off \u2014 couldn't reconnect";

// The three forwarders on the test runtime, fed through the sinks.
class Forwarders {
  public:
    // Members are initialised in declaration order before the body runs, so the runtime, channels,
    // tracker and notifier all exist when the tasks are spawned.
    explicit Forwarders(bool emitter_fails = false)
        : emitter(std::make_shared<testing::RecordingEmitter>(emitter_fails)) {
        auto& receivers = channels.receivers;
        ForwarderDeps parts{tracker, emitter, notifier};
        // The status receiver is passed directly, while the queue receivers are moved out of the
        // channels with take().
        status_task_ = runtime.spawn(forward_status(receivers.status, parts));
        errors_task_ = runtime.spawn(forward_errors(receivers.errors.take(), parts));
        needs_task_ = runtime.spawn(forward_needs_config(receivers.fresh_config.take(), emitter));
        // Lets each task run to its first wait, so it is listening before the first send.
        runtime.run_until_idle();
    }

    // Running until idle after each send makes every status change visible on its own; several
    // sends before a run could be read as one.
    void status(VpnStatus status) {
        channels.sinks->status.send(status);
        runtime.run_until_idle();
    }
    void error(VpnError error) {
        channels.sinks->errors.send(std::move(error));
        runtime.run_until_idle();
    }

    async::TestRuntime runtime;
    VpnEventChannels channels = make_vpn_event_channels();
    // Default-constructed, so it starts from Disconnected, the same value the status watch starts
    // with.
    std::shared_ptr<ReconnectTracker> tracker = std::make_shared<ReconnectTracker>();
    std::shared_ptr<testing::RecordingEmitter> emitter;
    std::shared_ptr<testing::RecordingNotifier> notifier =
        std::make_shared<testing::RecordingNotifier>();
    async::TaskHandle<void> status_task_;
    async::TaskHandle<void> errors_task_;
    async::TaskHandle<void> needs_task_;
};

// Two drops give one notice and the Connecting in between keeps the flag set; the final Connected
// clears it with a Reconnected notice, while every status and error still reaches the page.
TEST(VpnEventForwarders, ADroppedTunnelThatTheServiceMendsGivesTwoNotices) {
    Forwarders f;
    auto flag = f.tracker->reconnecting();
    f.status(VpnStatus::Connecting);
    f.status(VpnStatus::Connected);
    f.error(VpnError::warning("TUNNEL_DROPPED", "The tunnel dropped: link down"));
    EXPECT_TRUE(flag.borrow());
    f.error(VpnError::warning("TUNNEL_DROPPED", "The tunnel dropped: again"));
    f.status(VpnStatus::Connecting);
    EXPECT_TRUE(flag.borrow());
    f.status(VpnStatus::Connected);
    EXPECT_FALSE(flag.borrow());

    EXPECT_EQ(f.emitter->events(),
              (std::vector<EmittedEvent>{
                  status_event("Connecting"), status_event("Connected"),
                  error_event("TUNNEL_DROPPED", "warning", "The tunnel dropped: link down"),
                  error_event("TUNNEL_DROPPED", "warning", "The tunnel dropped: again"),
                  status_event("Connecting"), status_event("Connected")}));
    EXPECT_EQ(f.notifier->bodies(), (std::vector<std::string>{kDropped, kReconnected}));
    EXPECT_EQ(f.notifier->shown().front().title, "Zolve VPN");
}

// Each feed item is a status, or an error code sent as an error-severity VpnError; every error
// must be emitted whether or not it leads to a notice.
TEST(VpnEventForwarders, NoticesFollowTheirEdgeCases) {
    struct Case {
        std::string name;
        std::vector<std::variant<VpnStatus, std::string>> feed;
        std::vector<std::string> notices;
        bool reconnecting_after;
    };
    const std::vector<Case> cases{
        {"give-up without a drop", {VpnStatus::Connected, "RECONNECT_FAILED"}, {kGaveUp}, false},
        {"drop, then the user stops",
         {VpnStatus::Connected, "TUNNEL_DROPPED", VpnStatus::Disconnecting,
          VpnStatus::Disconnected},
         {kDropped},
         false},
        {"drop, then give-up",
         {VpnStatus::Connected, "TUNNEL_DROPPED", VpnStatus::Connecting, "RECONNECT_FAILED",
          VpnStatus::Disconnected},
         {kDropped, kGaveUp},
         false},
        {"normal start", {VpnStatus::Connecting, VpnStatus::Connected}, {}, false},
        {"service unavailable", {"VPN_SERVICE_UNAVAILABLE"}, {}, false},
        {"service unavailable while reconnecting",
         {VpnStatus::Connected, "TUNNEL_DROPPED", "VPN_SERVICE_UNAVAILABLE"},
         {kDropped},
         true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Forwarders f;
        std::size_t errors = 0;
        for (const auto& item : test.feed) {
            if (const auto* status = std::get_if<VpnStatus>(&item)) {
                f.status(*status);
            } else {
                f.error(VpnError::error(std::get<std::string>(item), "m"));
                ++errors;
            }
        }
        EXPECT_EQ(f.notifier->bodies(), test.notices);
        EXPECT_EQ(f.tracker->reconnecting().borrow(), test.reconnecting_after);
        std::size_t emitted_errors = 0;
        for (const auto& event : f.emitter->events()) {
            emitted_errors += event.event == "vpn://error" ? 1u : 0u;
        }
        EXPECT_EQ(emitted_errors, errors);
    }
}

// The first Disconnected equals the watch's starting value and wakes nobody, and a repeated
// Connected likewise emits nothing.
TEST(VpnEventForwarders, OnlyChangesOfTheStatusAreEmitted) {
    Forwarders f;
    f.status(VpnStatus::Disconnected);
    // The start-up Disconnected is not emitted by itself.
    EXPECT_TRUE(f.emitter->events().empty());
    // Quick changes may be read as one: only the latest goes out.
    f.channels.sinks->status.send(VpnStatus::Connecting);
    // No run between the two sends, so the task reads only Connected and Connecting is never
    // emitted.
    f.channels.sinks->status.send(VpnStatus::Connected);
    f.runtime.run_until_idle();
    // A value equal to the current one wakes nobody.
    f.status(VpnStatus::Connected);
    f.status(VpnStatus::Disconnected);
    EXPECT_EQ(f.emitter->events(),
              (std::vector<EmittedEvent>{status_event("Connected"), status_event("Disconnected")}));
}

// Needs-config requests go out with a null payload; the error message's quotes and newline are
// escaped, while é is kept as is.
TEST(VpnEventForwarders, ConfigurationRequestsAndErrorsKeepTheirShape) {
    Forwarders f;
    f.channels.sinks->fresh_config.send(FreshConfigNeeded{});
    f.error(VpnError::error("DNS_FAILED", "Couldn't set \"DNS\":\n\u00e9"));
    f.channels.sinks->fresh_config.send(FreshConfigNeeded{});
    f.runtime.run_until_idle();
    EXPECT_EQ(f.emitter->events(),
              (std::vector<EmittedEvent>{
                  {"vpn://needs-config", "null"},
                  {"vpn://error",
                   "{\"code\":\"DNS_FAILED\",\"severity\":\"error\",\"message\":\"Couldn't set "
                   "\\\"DNS\\\":\\n\u00e9\"}"},
                  {"vpn://needs-config", "null"}}));
}

// Every emit fails, yet all four events are attempted and both notices are still shown, because
// the loops ignore the emit result.
TEST(VpnEventForwarders, AFailingEmitterStopsNothing) {
    Forwarders f(/*emitter_fails=*/true);
    f.status(VpnStatus::Connected);
    f.error(VpnError::warning("TUNNEL_DROPPED", "x"));
    f.status(VpnStatus::Connecting);
    f.status(VpnStatus::Connected);
    EXPECT_EQ(f.emitter->events().size(), 4u);
    EXPECT_EQ(f.notifier->bodies(), (std::vector<std::string>{kDropped, kReconnected}));
}

TEST(VpnEventForwarders, EndWhenTheirChannelsClose) {
    Forwarders f;
    // Dropping the sinks closes all three channels, which is each forwarder's only way to end.
    f.channels.sinks.reset();
    f.runtime.run_until_idle();
    EXPECT_TRUE(f.status_task_.is_finished());
    EXPECT_TRUE(f.errors_task_.is_finished());
    EXPECT_TRUE(f.needs_task_.is_finished());
}

}  // namespace
}  // namespace zolve::vpn
