// The composition root over the real Linux objects: what a session gets right
// after it, and what releasing it ends.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "zolve/base/async/runtime.hpp"
#include "zolve/service/composition/build_service.hpp"
#include "zolve/service/composition/instance_lock.hpp"
#include "zolve/testing/file_text.hpp"
#include "zolve/testing/netns.hpp"
#include "zolve/testing/private_system_files.hpp"
#include "zolve/testing/shell.hpp"

namespace zolve::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::zolve::testing::text_of;

// The cases run in a mount namespace of their own: a start restores the DNS
// settings an earlier run left, from the kept folder under /var/lib into
// /etc/resolv.conf, so both are the test's own, never the machine's. The
// scratch file bound over /etc/resolv.conf goes at once (the mount keeps it);
// each case starts from the same resolver file and no kept folder.
class BuildService : public ::testing::Test {
  protected:
    void SetUp() override {
        ZOLVE_REQUIRE_NETNS();
        machine_resolver_ = ::zolve::testing::machine_resolver_file();
        static const Result<void> entered = [] {
            const fs::path scratch = fs::path(::testing::TempDir()) /
                                     ("build-service-resolv.conf-" + std::to_string(::getpid()));
            std::ofstream(scratch).close();
            auto made = ::zolve::testing::enter_private_system_files(scratch);
            fs::remove(scratch);
            return made;
        }();
        ASSERT_TRUE(entered) << entered.error();
        ASSERT_TRUE(::zolve::testing::system_files_are_private());
        std::ofstream("/etc/resolv.conf", std::ios::trunc) << "nameserver 192.0.2.53\n";
        // An earlier case's kept folder (in this namespace's own /var/lib).
        fs::remove_all("/var/lib/zolve");
    }
    void TearDown() override {
        EXPECT_EQ(::zolve::testing::machine_resolver_file(), machine_resolver_)
            << "the machine's /etc/resolv.conf changed";
    }

    std::string machine_resolver_;
};

TEST_F(BuildService, ListensAndStartsDisconnectedThenReleaseEndsItsTasks) {
    const fs::path folder =
        fs::path(::testing::TempDir()) / ("build-service-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // What a run killed while connected keeps aside: the start puts it back.
    fs::create_directories("/var/lib/zolve");
    fs::permissions("/var/lib/zolve", fs::perms::owner_all);
    std::ofstream("/var/lib/zolve/resolv.conf.original") << "file\nnameserver 198.51.100.53\n";
    auto runtime = async::Runtime::start({2, 2});
    ASSERT_TRUE(runtime);
    std::atomic<bool> listening{false};
    ServiceOptions options;
    options.program_folder = folder;
    options.socket_path = folder / "run" / "zolve-vpn.sock";
    options.instance_lock_path = folder / "run" / "zolve-service.lock";
    options.on_listening = [&listening] {
        listening = true;
    };
    auto built = build_service((*runtime)->executor(), std::move(options));
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(text_of("/etc/resolv.conf"), "nameserver 198.51.100.53\n");
    EXPECT_FALSE(fs::exists("/var/lib/zolve/resolv.conf.original"));
    RunningService running = std::move(*built);
    EXPECT_EQ(running.server->controller->status(), protocol::VpnStatus::Disconnected);
    for (int i = 0; i < 500 && !listening; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(listening);
    struct stat info {};
    ASSERT_EQ(::stat((folder / "run" / "zolve-vpn.sock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    running.shutdown.cancel();
    EXPECT_TRUE(running.listener.join_blocking().value());
    EXPECT_FALSE(fs::exists(folder / "run" / "zolve-vpn.sock"));
    const std::weak_ptr<controller::Controller> controller = running.server->controller;
    running = RunningService{};
    (*runtime)->shutdown();
    EXPECT_TRUE(controller.expired());
    fs::remove_all(folder);
}

using ::zolve::testing::output_of;
using ::zolve::testing::sh;

// While another run holds the lock, what looks left behind is that run's own:
// the host route of its connection stays, and no socket is made. Once the
// lock is free, the same start clears the route.
TEST_F(BuildService, ARunThatCannotTakeTheLockTouchesNothing) {
    const fs::path folder =
        fs::path(::testing::TempDir()) / ("build-service-lock-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string show = "ip -4 route show 198.51.100.7/32";
    const std::string route = "198.51.100.7 via 192.0.2.1 dev zlock0 proto 201 metric 1 \n";
    ASSERT_TRUE(
        sh("ip link add zlock0 type veth peer name zlock1 && ip link set zlock0 up && ip link set "
           "zlock1 up && "
           "ip addr add 192.0.2.2/24 dev zlock0 && "
           "ip route add 198.51.100.7/32 via 192.0.2.1 dev zlock0 proto 201 metric 1"));
    ASSERT_EQ(output_of(show), route);
    auto runtime = async::Runtime::start({2, 2});
    ASSERT_TRUE(runtime);
    const auto options = [&folder] {
        ServiceOptions made;
        made.program_folder = folder;
        made.socket_path = folder / "run" / "zolve-vpn.sock";
        made.instance_lock_path = folder / "run" / "zolve-service.lock";
        return made;
    };

    auto first_run = InstanceLock::take(folder / "run" / "zolve-service.lock");
    ASSERT_TRUE(first_run) << first_run.error();
    const auto refused = build_service((*runtime)->executor(), options());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "another zolve-service is running: it holds the lock on " +
                                   (folder / "run" / "zolve-service.lock").native());
    EXPECT_EQ(output_of(show), route);
    EXPECT_FALSE(fs::exists(folder / "run" / "zolve-vpn.sock"));

    first_run = fail("released");
    auto built = build_service((*runtime)->executor(), options());
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(output_of(show), "");
    RunningService running = std::move(*built);
    running.shutdown.cancel();
    EXPECT_TRUE(running.listener.join_blocking().value());
    running = RunningService{};
    (*runtime)->shutdown();
    sh("ip link del zlock0");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace zolve::service
