// The composition root over the real Linux objects: what a session gets right
// after it, and what releasing it ends.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "zolve/testing/netns.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/service/composition/build_service.hpp"

namespace zolve::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(BuildService, ListensAndStartsDisconnectedThenReleaseEndsItsTasks) {
    ZOLVE_REQUIRE_NETNS();
    const fs::path folder =
        fs::path(::testing::TempDir()) / ("build-service-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto runtime = async::Runtime::start({2, 2});
    ASSERT_TRUE(runtime);
    std::atomic<bool> listening{false};
    ServiceOptions options;
    options.program_folder = folder;
    options.socket_path = folder / "run" / "zolve-vpn.sock";
    options.on_listening = [&listening] {
        listening = true;
    };
    auto built = build_service((*runtime)->executor(), std::move(options));
    ASSERT_TRUE(built) << built.error();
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

}  // namespace
}  // namespace zolve::service
