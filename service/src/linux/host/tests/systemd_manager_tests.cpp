// systemd's manager and logind played on a private bus that stands in for
// the system bus (sd-bus reads DBUS_SYSTEM_BUS_ADDRESS), and the unit file in
// a folder of the test's own.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/timeout.hpp"
#include "zolve/service/fakes/bus_server.hpp"
#include "zolve/service/fakes/private_bus.hpp"
#include "zolve/service/host/install.hpp"
#include "zolve/service/linux/host/control_watch.hpp"
#include "zolve/service/linux/host/systemd_manager.hpp"
#include "zolve/testing/facility.hpp"

namespace zolve::platform_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service::host::StopSignal;
using service::host::UnitState;

using service::fakes::PrivateBus;

// The manager's methods and one unit's two properties; records the calls.
class FakeSystemd {
  public:
    // Serves the object path and everything below it, and holds both systemd's and logind's bus
    // names. The manager's calls and the logind signal therefore come from one server on the
    // private bus. on_call receives this object as its data.
    FakeSystemd()
        : server_({.path = "/org/freedesktop/systemd1",
                   .objects_below = true,
                   .names = {"org.freedesktop.systemd1", "org.freedesktop.login1"}},
                  on_call, this) {}
    FakeSystemd(const FakeSystemd&) = delete;
    FakeSystemd& operator=(const FakeSystemd&) = delete;

    bool ready() const { return server_.ready(); }
    // Returns a copy under the lock, because the server thread appends while the test reads.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void set_active_state(std::string state) {
        std::lock_guard lock(mutex_);
        active_state_ = std::move(state);
    }
    void set_load_state(std::string state) {
        std::lock_guard lock(mutex_);
        load_state_ = std::move(state);
    }
    // logind's signal that a session is gone.
    void remove_session() {
        // with_bus runs the emission on the server's own connection; the signal carries a session
        // id and that session's object path.
        server_.with_bus([](sd_bus* bus) {
            sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "SessionRemoved", "so", "3", "/org/freedesktop/login1/session/_33");
        });
    }

  private:
    // Records the member name followed by its string arguments: the unit name for LoadUnit and
    // StopUnit, each array entry for EnableUnitFiles and DisableUnitFiles, and the property name
    // for Get. It then returns a minimal reply of the type each method declares.
    static int on_call(sd_bus_message* message, void* data, sd_bus_error*) {
        auto& self = *static_cast<FakeSystemd*>(data);
        const std::string member = sd_bus_message_get_member(message);
        std::string call = member;
        const char* text = nullptr;
        if (member == "LoadUnit" || member == "StopUnit") {
            sd_bus_message_read(message, "s", &text);
            call += std::string(" ") + text;
        } else if (member == "EnableUnitFiles" || member == "DisableUnitFiles") {
            sd_bus_message_enter_container(message, 'a', "s");
            while (sd_bus_message_read(message, "s", &text) > 0) {
                call += std::string(" ") + text;
            }
            sd_bus_message_exit_container(message);
        } else if (member == "Get") {
            const char* interface = nullptr;
            // Get's arguments are the interface and then the property name; only the name is
            // recorded.
            sd_bus_message_read(message, "ss", &interface, &text);
            call += std::string(" ") + text;
        }
        std::string value;
        {
            std::lock_guard lock(self.mutex_);
            self.calls_.push_back(call);
            // text holds the property name only for Get. LoadState reads load_state_, and any
            // other Get reads active_state_; other members ignore value.
            value = std::string(text != nullptr && std::string(text) == "LoadState"
                                    ? self.load_state_
                                    : self.active_state_);
        }
        // The fixed object path that query then reads its properties from.
        if (member == "LoadUnit") {
            return sd_bus_reply_method_return(
                message, "o", "/org/freedesktop/systemd1/unit/zolve_2dvpn_2eservice");
        }
        if (member == "StopUnit") {
            return sd_bus_reply_method_return(message, "o", "/org/freedesktop/systemd1/job/7");
        }
        if (member == "EnableUnitFiles") {
            // "ba(sss)": the install-info flag set to true and an empty list of changes.
            return sd_bus_reply_method_return(message, "ba(sss)", 1, 0);
        }
        if (member == "DisableUnitFiles") {
            return sd_bus_reply_method_return(message, "a(sss)", 0);
        }
        if (member == "Get") {
            return sd_bus_reply_method_return(message, "v", "s", value.c_str());
        }
        // Any other member, such as Reload, gets an empty reply.
        return sd_bus_reply_method_return(message, nullptr);
    }

    // Guards the fields below between the server's thread and the test's thread.
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::string active_state_ = "active";
    std::string load_state_ = "loaded";
    // Last: its thread calls on_call, which reads the members above.
    service::fakes::BusServer server_;
};

class SystemdManagerTest : public ::testing::Test {
  protected:
    // Skips when no dbus-daemon can be started. The system-bus address is set before the manager
    // is made, so its sd_bus_open_system reaches the private bus.
    void SetUp() override {
        if (!bus_.ready()) {
            ZOLVE_MISSING_FACILITY("dbus-daemon (it cannot be started here)");
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
        systemd_ = std::make_unique<FakeSystemd>();
        ASSERT_TRUE(systemd_->ready());
        units_ = fs::path(::testing::TempDir()) / ("units-" + std::to_string(::getpid()));
        fs::create_directories(units_);
        SystemdManagerOptions options;
        options.unit_folder = units_;
        // Forced to true so the tests do not depend on the host running systemd.
        options.systemd_running = [] {
            return true;
        };
        manager_ = make_systemd_manager(std::move(options));
    }
    void TearDown() override {
        // The manager and its connection go before the fake server, and the environment and unit
        // folder are cleaned after both.
        manager_.reset();
        systemd_.reset();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        fs::remove_all(units_);
    }

    // Declared first, so it is built before SetUp runs and destroyed after the other members.
    PrivateBus bus_{::testing::TempDir()};
    std::unique_ptr<FakeSystemd> systemd_;
    fs::path units_;
    std::unique_ptr<service::host::ServiceManager> manager_;
};

TEST_F(SystemdManagerTest, UnitFileIsWrittenInPlaceAndRemoved) {
    EXPECT_FALSE(manager_->unit_exists());
    ASSERT_TRUE(manager_->write_unit("first\n"));
    // The second write must replace the first through the temporary file and rename.
    ASSERT_TRUE(manager_->write_unit("second\n"));
    EXPECT_TRUE(manager_->unit_exists());
    std::ifstream file(units_ / "zolve-vpn.service");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "second\n");
    // Expects exactly 0644.
    EXPECT_EQ(fs::status(units_ / "zolve-vpn.service").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    ASSERT_TRUE(manager_->remove_unit());
    EXPECT_FALSE(manager_->unit_exists());
    EXPECT_TRUE(manager_->remove_unit());  // already gone
}

TEST_F(SystemdManagerTest, ManagerCallsAreTheUnitsOwn) {
    ASSERT_TRUE(manager_->connect());
    ASSERT_TRUE(manager_->reload());
    ASSERT_TRUE(manager_->enable());
    // Each query adds LoadUnit and two Get calls to the fake's record, which is why LoadUnit is
    // the third call recorded.
    EXPECT_EQ(manager_->query(), UnitState::running);
    systemd_->set_active_state("deactivating");
    // "deactivating" is neither inactive nor failed, so it still counts as running.
    EXPECT_EQ(manager_->query(), UnitState::running);
    ASSERT_TRUE(manager_->stop());
    systemd_->set_active_state("failed");
    EXPECT_EQ(manager_->query(), UnitState::stopped);
    systemd_->set_active_state("inactive");
    EXPECT_EQ(manager_->query(), UnitState::stopped);
    ASSERT_TRUE(manager_->disable());
    const auto calls = systemd_->calls();
    EXPECT_EQ(calls.front(), "Reload");
    EXPECT_EQ(calls[1], "EnableUnitFiles zolve-vpn.service");
    EXPECT_EQ(calls[2], "LoadUnit zolve-vpn.service");
    // Searched for rather than indexed, since the query calls before it make its position awkward
    // to compute.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "StopUnit zolve-vpn.service"), calls.end());
    EXPECT_EQ(calls.back(), "DisableUnitFiles zolve-vpn.service");
}

TEST_F(SystemdManagerTest, UnitThatIsNotFoundCannotBeQueried) {
    systemd_->set_load_state("not-found");
    // The not-found load state ends query before ActiveState is read.
    EXPECT_EQ(manager_->query().error(), "Unit zolve-vpn.service not found.");
}

TEST_F(SystemdManagerTest, WithoutSystemdNothingIsAsked) {
    // A second manager whose systemd check fails: connect and reload must both fail without a
    // single call reaching the fake.
    SystemdManagerOptions options;
    options.unit_folder = units_;
    options.systemd_running = [] {
        return false;
    };
    auto absent = make_systemd_manager(std::move(options));
    EXPECT_EQ(absent->connect().error(),
              "systemd is not running on this machine (no /run/systemd/system)");
    EXPECT_FALSE(absent->reload());
    EXPECT_TRUE(systemd_->calls().empty());
}

TEST_F(SystemdManagerTest, RemovedUserSessionSendsUserSessionEnded) {
    auto [sender, receiver] = async::unbounded_queue<StopSignal>();
    // Watches logind on the system bus, which here is the private bus the fake serves.
    auto watch = watch_user_sessions(std::move(sender));
    ASSERT_TRUE(watch) << watch.error();
    systemd_->remove_session();
    auto runtime = std::move(async::Runtime::start({1, 1}).value());
    // Waits at most five seconds for the stop signal the removed session should produce.
    auto next = runtime->block_on(time::timeout(*time::real_time(), 5s, receiver.recv()));
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, StopSignal::UserSessionEnded);
    // The watch is released before the runtime shuts down.
    watch->reset();
    runtime->shutdown();
}

}  // namespace
}  // namespace zolve::platform_linux
