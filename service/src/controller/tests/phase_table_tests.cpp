// The controller's phase x event table (controller.hpp), one case per cell
// that can happen: the phase it settles in, what is taken back and which
// errors are sent.

#include "controller_fixture.hpp"

namespace zolve::controller::testing {
namespace {

using ::testing::ElementsAreArray;

// Connecting is split in two because a first connect and a reconnect after a drop share the
// Connecting status but take back different things.
enum class From { kDisconnected, kConnectingFirst, kConnectingAgain, kConnected, kDisconnecting };
enum class Event {
    kStart,
    kStop,
    kStepsDone,
    kStepFailed,
    kChildExit,
    kForeignChildExit,
    kDrop,
    kExpiry,
    kReconnectGivenUp,
};

// Names feed both PrintTo and the generated test names. The final return only covers a value
// outside the listed enumerators.
std::string_view name_of(From from) {
    switch (from) {
        case From::kDisconnected:
            return "Disconnected";
        case From::kConnectingFirst:
            return "ConnectingFirst";
        case From::kConnectingAgain:
            return "ConnectingAgain";
        case From::kConnected:
            return "Connected";
        case From::kDisconnecting:
            return "Disconnecting";
    }
    return "";
}

std::string_view name_of(Event event) {
    switch (event) {
        case Event::kStart:
            return "Start";
        case Event::kStop:
            return "Stop";
        case Event::kStepsDone:
            return "StepsDone";
        case Event::kStepFailed:
            return "StepFailed";
        case Event::kChildExit:
            return "ChildExit";
        case Event::kForeignChildExit:
            return "ForeignChildExit";
        case Event::kDrop:
            return "Drop";
        case Event::kExpiry:
            return "Expiry";
        case Event::kReconnectGivenUp:
            return "ReconnectGivenUp";
    }
    return "";
}

// The undo call expected for the host route, built from the fixture's kHostRoute so the text
// matches what the fake records.
const std::string kHost = "delete_route " + std::string(kHostRoute);
const std::string kSplit = "delete_route split dev 9";
// The full teardown of an established connection.
const std::vector<std::string> kTeardown = {"leak_guard disable", "restore_dns 9", kSplit, kHost,
                                            "stop tunnel",        "stop engine"};
// The teardown of a dropped connection before its reconnect: the guard stays.
const std::vector<std::string> kTeardownKeepingGuard(kTeardown.begin() + 1, kTeardown.end());
// On its own, this is what a reconnecting connection still has to take back when it ends, since
// its other steps were already torn down at the drop.
const std::string kGuardOff = "leak_guard disable";

// next is the status after the event settles; undone lists undo calls in order; errors lists the
// codes sent, in order.
struct Cell {
    From from;
    Event event;
    VpnStatus next;
    std::vector<std::string> undone;
    std::vector<std::string> errors;
};

// gtest uses this to print a failing parameter as "From x Event" instead of its raw bytes.
void PrintTo(const Cell& cell, std::ostream* out) {
    *out << name_of(cell.from) << " x " << name_of(cell.event);
}

class PhaseTableTest : public ControllerFixture, public ::testing::WithParamInterface<Cell> {
  protected:
    // Brings the controller into the phase; the calls and errors on the way
    // are dropped.
    void reach(From from) {
        // A configuration is saved first so a start from any phase has one to check.
        controller().save_config(std::string(kConfig));
        switch (from) {
            case From::kDisconnected:
                break;
            case From::kConnectingFirst:
                // The engine runs and its port is awaited for 20 s.
                fakes_.network->listeners.push(ok(), 20s);
                start();
                idle();
                break;
            case From::kConnectingAgain:
                // Dropped and torn down; the first pause of the reconnect runs.
                connect();
                // Records the dropped connection's engine, so a later ForeignChildExit reports the
                // exit of a child that no longer belongs to the running connection.
                engine_ = fakes_.children->last_engine();
                ASSERT_TRUE(fakes_.watch_loop->drop(platform::DropReason::NetworkChanged));
                idle();
                break;
            case From::kConnected:
                connect();
                break;
            case From::kDisconnecting:
                // The teardown waits 3 s for each child.
                connect();
                // Each child stop takes 3 s, so the teardown is still running after idle and the
                // status stays Disconnecting.
                fakes_.children->stop_delay = 3s;
                controller().stop_connection();
                idle();
                break;
        }
        // Makes sure the phase was really reached before any event is fired.
        ASSERT_EQ(controller().status(),
                  from == From::kConnectingFirst || from == From::kConnectingAgain
                      ? VpnStatus::Connecting
                  : from == From::kDisconnecting ? VpnStatus::Disconnecting
                  : from == From::kConnected     ? VpnStatus::Connected
                                                 : VpnStatus::Disconnected);
        // Clears the log and takes the errors, so the cell compares only what the event itself
        // caused.
        fakes_.log->clear();
        take_errors();
    }

    void fire(From from, Event event) {
        switch (event) {
            case Event::kStart:
                start();
                break;
            case Event::kStop:
                stop();
                break;
            case Event::kStepsDone:
                // 30 s is past the 20 s the engine's port takes to answer, so the pending steps of
                // a first connect can finish.
                advance(30s);
                break;
            case Event::kStepFailed:
                if (from == From::kConnectingFirst) {
                    // The tunnel, once the engine's port answers.
                    fakes_.children->tunnel_starts.push(fail("no hev"));
                    // 20 s brings the engine's port to answer, so the tunnel start that follows is
                    // the step that fails.
                    advance(20s);
                } else {
                    // The engine of the attempt after the first pause.
                    fakes_.children->engine_starts.push(fail("spawn failed"));
                    // Moves past the reconnect's first pause into the next attempt, whose engine
                    // start then fails.
                    advance(1s);
                }
                break;
            case Event::kChildExit: {
                // Exits the newest engine, which belongs to the connection in force.
                const auto child = fakes_.children->last_engine();
                ASSERT_TRUE(child.has_value());
                fakes_.children->exit_child(*child, 1);
                break;
            }
            case Event::kForeignChildExit:
                // Not a child of the connection in force (the dropped one's, or
                // nobody's).
                fakes_.children->queue_exit({engine_.value_or(999), 1});
                break;
            case Event::kDrop:
                ASSERT_TRUE(fakes_.watch_loop->drop(platform::DropReason::TrafficStopped));
                break;
            case Event::kExpiry:
                // An expiry 1 ms before the current wall time is already past when the controller
                // looks at it.
                controller().set_session_expiry(static_cast<std::int64_t>(wall_ms()) - 1);
                break;
            case Event::kReconnectGivenUp:
                // Every attempt fails and no fresh configuration comes.
                controller().clear_config();
                advance(2min);
                break;
        }
        // Runs the pending work after each event, so the status and calls below reflect where it
        // settles.
        idle();
    }

    // Set only when reaching ConnectingAgain; it stays empty in every other phase.
    std::optional<platform::ChildId> engine_;
};

// Each cell starts a fresh fixture, reaches its phase, fires one event and compares status, undo
// calls and error codes.
TEST_P(PhaseTableTest, EventMovesThePhaseUndoesAndReports) {
    const Cell& cell = GetParam();
    reach(cell.from);
    fire(cell.from, cell.event);
    EXPECT_EQ(controller().status(), cell.next);
    EXPECT_THAT(undo_calls(), ElementsAreArray(cell.undone));
    EXPECT_THAT(take_error_codes(), ElementsAreArray(cell.errors));
}

using enum From;
using enum Event;
// The Phase suffix avoids clashing with the From enumerators brought in by using enum, which share
// the names Connected, Disconnecting and Disconnected.
constexpr auto kConnecting = VpnStatus::Connecting;
constexpr auto kConnectedPhase = VpnStatus::Connected;
constexpr auto kDisconnectingPhase = VpnStatus::Disconnecting;
constexpr auto kDisconnectedPhase = VpnStatus::Disconnected;

// One Cell per phase and event pair that can occur; pairs left out are not exercised.
INSTANTIATE_TEST_SUITE_P(
    Cells, PhaseTableTest,
    ::testing::Values(
        Cell{kDisconnected, kStart, kConnecting, {}, {}},
        Cell{kDisconnected, kStop, kDisconnectedPhase, {}, {}},
        Cell{kDisconnected, kForeignChildExit, kDisconnectedPhase, {}, {}},
        Cell{kDisconnected, kExpiry, kDisconnectedPhase, {}, {}},

        Cell{kConnectingFirst, kStart, kConnecting, {}, {}},
        Cell{kConnectingFirst, kStop, kDisconnectedPhase, {"stop engine", kHost}, {}},
        Cell{kConnectingFirst, kStepsDone, kConnectedPhase, {}, {}},
        Cell{kConnectingFirst,
             kStepFailed,
             kDisconnectedPhase,
             {"stop engine", kHost},
             {"TUNNEL_START_FAILED"}},
        Cell{kConnectingFirst,
             kChildExit,
             kDisconnectedPhase,
             {"stop engine", kHost},
             {"XRAY_EXITED"}},
        Cell{kConnectingFirst, kExpiry, kDisconnectedPhase, {"stop engine", kHost}, {}},

        Cell{kConnectingAgain, kStart, kConnecting, {}, {}},
        Cell{kConnectingAgain, kStop, kDisconnectedPhase, {kGuardOff}, {}},
        Cell{kConnectingAgain, kStepsDone, kConnectedPhase, {}, {}},
        // Attempt 1 fails at the engine and undoes its host route; the
        // reconnect goes on.
        Cell{kConnectingAgain, kStepFailed, kConnecting, {kHost}, {}},
        Cell{kConnectingAgain, kForeignChildExit, kConnecting, {}, {}},
        Cell{kConnectingAgain, kExpiry, kDisconnectedPhase, {kGuardOff}, {}},
        Cell{kConnectingAgain,
             kReconnectGivenUp,
             kDisconnectedPhase,
             {kGuardOff},
             {"RECONNECT_FAILED"}},

        Cell{kConnected, kStart, kConnectedPhase, {}, {}},
        Cell{kConnected, kStop, kDisconnectedPhase, kTeardown, {}},
        Cell{kConnected, kChildExit, kConnecting, kTeardownKeepingGuard, {"TUNNEL_DROPPED"}},
        Cell{kConnected, kForeignChildExit, kConnectedPhase, {}, {}},
        Cell{kConnected, kDrop, kConnecting, kTeardownKeepingGuard, {"TUNNEL_DROPPED"}},
        Cell{kConnected, kExpiry, kDisconnectedPhase, kTeardown, {}},

        // The running teardown has the engine left to stop; a start waits for
        // it, then starts.
        Cell{kDisconnecting, kStart, kConnecting, {"stop engine"}, {}},
        Cell{kDisconnecting, kStop, kDisconnectedPhase, {"stop engine"}, {}},
        Cell{kDisconnecting, kChildExit, kDisconnectingPhase, {}, {}},
        Cell{kDisconnecting, kExpiry, kDisconnectingPhase, {}, {}}),
    [](const ::testing::TestParamInfo<Cell>& cell) {
        // Builds names like Connected_Drop, which gtest needs to be unique across the listed
        // cells.
        return std::string(name_of(cell.param.from)) + "_" + std::string(name_of(cell.param.event));
    });

}  // namespace
}  // namespace zolve::controller::testing
