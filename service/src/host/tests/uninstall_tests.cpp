// Uninstall over the fake manager on virtual time.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fake_service_manager.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/service/host/uninstall.hpp"

namespace zolve::service::host {
namespace {

using testing::FakeServiceManager;

class UninstallTest : public ::testing::Test {
  protected:
    // The fake starts with a loaded unit; a test that wants the service missing resets it.
    UninstallTest() { manager_.unit = "unit"; }

    // Drives the coroutine to its end on the test runtime and records how much virtual time it
    // took, so waits are checked without real sleeping.
    Result<void> uninstall() {
        const auto start = runtime_.time()->now();
        auto result = runtime_.block_on(uninstall_service(manager_, *runtime_.time(), out_));
        took_ = runtime_.time()->now() - start;
        return result;
    }
    // How many times the fake recorded a call with this name.
    std::size_t count(const std::string& call) const {
        return static_cast<std::size_t>(
            std::count(manager_.calls.begin(), manager_.calls.end(), call));
    }

    async::TestRuntime runtime_;
    FakeServiceManager manager_;
    std::ostringstream out_;
    time::Duration took_{};
};

TEST_F(UninstallTest, StoppedServiceIsRemovedWithoutAStop) {
    ASSERT_TRUE(uninstall());
    EXPECT_EQ(manager_.calls,
              (std::vector<std::string>{"connect", "query", "disable", "remove_unit", "reload"}));
    EXPECT_FALSE(manager_.unit);
    EXPECT_EQ(out_.str(), "uninstalled zolve-vpn\n");
}

TEST_F(UninstallTest, RunningServiceIsStoppedOnceAndWaitedFor) {
    // Traced: the first query sees running and stop is sent; the loop queries running, sleeps,
    // running, sleeps, then stopped, so four queries and two intervals.
    manager_.states = {UnitState::running, UnitState::running, UnitState::running,
                       UnitState::stopped};
    ASSERT_TRUE(uninstall());
    EXPECT_EQ(count("stop"), 1u);
    EXPECT_EQ(count("query"), 4u);
    EXPECT_EQ(took_, 2 * kStopQueryInterval);
    EXPECT_FALSE(manager_.unit);
}

TEST_F(UninstallTest, MissingServiceFailsWhenItIsOpened) {
    manager_.unit.reset();
    EXPECT_EQ(uninstall().error(), "cannot open zolve-vpn: Unit zolve-vpn.service not loaded.");
    EXPECT_EQ(out_.str(), "");
}

TEST_F(UninstallTest, ServiceThatNeverStopsFailsAfterThirtySecondsAndStays) {
    // The stop itself fails, yet uninstall keeps polling until the limit and only then reports the
    // stop's error in brackets.
    manager_.states = {UnitState::running};
    manager_.failing = {{"stop", "Access denied"}};
    EXPECT_EQ(uninstall().error(), "zolve-vpn did not stop within 30s (Access denied)");
    // The last sleep is clamped to the limit, so the virtual time is exactly kStopLimit.
    EXPECT_EQ(took_, kStopLimit);
    EXPECT_EQ(count("stop"), 1u);
    EXPECT_TRUE(manager_.unit);
    // A unit that did not stop is left enabled and in place.
    EXPECT_EQ(count("disable"), 0u);
}

TEST_F(UninstallTest, NeverStoppingWithoutAStopFailureSaysOnlyTheWait) {
    manager_.states = {UnitState::running};
    EXPECT_EQ(uninstall().error(), "zolve-vpn did not stop within 30s");
}

TEST_F(UninstallTest, WithoutSystemdNothingIsTouched) {
    // With connect failing, no other call is made and nothing is written.
    manager_.failing = {{"connect", "systemd is not running on this machine"}};
    EXPECT_EQ(uninstall().error(),
              "cannot open the service control manager: systemd is not running on this machine");
    EXPECT_EQ(manager_.calls, std::vector<std::string>{"connect"});
}

}  // namespace
}  // namespace zolve::service::host
