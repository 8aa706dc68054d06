// The lock that makes a run the only one: who keeps the next run out, and
// what no longer does.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "zolve/service/composition/instance_lock.hpp"

extern char** environ;

namespace zolve::service {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string refusal() const {
        return "another zolve-service is running: it holds the lock on " + path_.native();
    }

    // The lock's own folder is missing at first: taking the lock makes it.
    const fs::path folder_ =
        fs::path(::testing::TempDir()) / ("instance-lock-" + std::to_string(::getpid()));
    const fs::path path_ = folder_ / "run" / "zolve-service.lock";
};

TEST_F(InstanceLockTest, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    auto first = InstanceLock::take(path_);
    ASSERT_TRUE(first) << first.error();
    const auto second = InstanceLock::take(path_);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), refusal());
    // Moving the lock keeps it held.
    auto moved = std::move(*first);
    first = fail("released");
    EXPECT_EQ(InstanceLock::take(path_).error(), refusal());
    { [[maybe_unused]] const auto gone = std::move(moved); }
    EXPECT_TRUE(InstanceLock::take(path_));
}

// A run killed without any teardown never keeps the next one out.
TEST_F(InstanceLockTest, AKilledHolderLeavesItFree) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        auto held = InstanceLock::take(path_);
        const char state = held ? 'y' : 'n';
        (void)::write(ready[1], &state, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(state, 'y');
    EXPECT_EQ(InstanceLock::take(path_).error(), refusal());
    ::kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    const auto next = InstanceLock::take(path_);
    EXPECT_TRUE(next) << next.error();
}

// The engine and the tunnel program start while the lock is held; one that
// outlived its service must not keep the next run out.
TEST_F(InstanceLockTest, AChildOfTheHolderDoesNotHoldIt) {
    auto held = InstanceLock::take(path_);
    ASSERT_TRUE(held) << held.error();
    pid_t child = 0;
    char sleep_program[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_program, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    held = fail("released");
    const auto next = InstanceLock::take(path_);
    EXPECT_TRUE(next) << next.error();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace zolve::service
