#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/timeout.hpp"
#include "zolve/service/linux/children/child_processes.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::platform_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildExit;
using platform::ChildId;

async::Awaitable<std::optional<ChildExit>> next_exit_of(async::QueueReceiver<ChildExit>& exits) {
    auto got = co_await time::timeout(*time::real_time(), 10s, exits.recv());
    co_return got ? *got : std::nullopt;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A process is gone once it has been reaped or is a zombie.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    return !(stat >> pid_field >> name >> state) || state == "Z";
}

// The fake child stands in for both programs in a fresh program folder.
class ChildProcessesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = fs::path(::testing::TempDir()) / "children-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fs::create_symlink(ZOLVE_FAKE_CHILD, folder_ / "zolve-core");
        fs::create_symlink(ZOLVE_FAKE_CHILD, folder_ / "hev-socks5-tunnel");
        auto runtime = async::Runtime::start({.worker_threads = 2, .blocking_threads = 4});
        ASSERT_TRUE(runtime) << runtime.error();
        runtime_ = std::move(*runtime);
        make_children({});
    }

    void TearDown() override {
        children_.reset();
        exits_ = {};
        runtime_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    void make_children(ChildProcessesOptions options) {
        children_.reset();
        if (options.program_folder.empty()) {
            options.program_folder = folder_;
        }
        auto made = make_child_processes(std::move(options));
        ASSERT_TRUE(made) << made.error();
        children_ = std::move(*made);
        exits_ = children_->take_exits();
    }

    Result<ChildId> start_engine(std::string script) {
        return runtime_->block_on(children_->start_engine(std::move(script)));
    }
    Result<ChildId> start_tunnel(std::string script) {
        return runtime_->block_on(children_->start_tunnel(std::move(script)));
    }
    std::optional<ChildExit> next_exit() { return runtime_->block_on(next_exit_of(exits_)); }
    void stop(ChildId id) { runtime_->block_on(children_->stop_child(id)); }

    // The child's output once it holds `count` lines (or after 10 s).
    std::vector<std::string> output_when(ChildId id, std::size_t count) {
        for (int i = 0; i < 1000; ++i) {
            auto lines = children_->recent_output(id);
            if (lines.size() >= count) {
                return lines;
            }
            std::this_thread::sleep_for(10ms);
        }
        return children_->recent_output(id);
    }

    fs::path folder_;
    std::unique_ptr<async::Runtime> runtime_;
    std::unique_ptr<platform::ChildProcesses> children_;
    async::QueueReceiver<ChildExit> exits_;
};

TEST_F(ChildProcessesTest, ReportsHowAChildEnded) {
    struct Case {
        const char* script;
        bool tunnel;
        std::optional<int> code;
    } cases[] = {
        {"exit 3", false, 3},
        {"exit 0", false, 0},
        {"exit 255", true, 255},
        {"signal TERM", false, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        const auto id = c.tunnel ? start_tunnel(c.script) : start_engine(c.script);
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(next_exit(), (ChildExit{*id, c.code})) << c.script;
    }
}

TEST_F(ChildProcessesTest, EngineReadsItsConfigToTheEndAndSeesItsCommandLine) {
    const std::string config = "args\nenv XRAY_LOCATION_ASSET\nexit 0\n";
    const auto id = start_engine(config);
    ASSERT_TRUE(id) << id.error();
    // The fake reads standard input to its end before it runs it, so an exit
    // proves that the input was closed.
    ASSERT_EQ(next_exit(), (ChildExit{*id, 0}));
    EXPECT_EQ(children_->recent_output(*id),
              (std::vector<std::string>{"config bytes " + std::to_string(config.size()), "run",
                                        "-config", "stdin:", "env " + folder_.string()}));
}

TEST_F(ChildProcessesTest, TunnelGetsTheFullPathOfItsFreshConfig) {
    const fs::path config_path = folder_ / "hev.yml";
    std::ofstream(config_path) << std::string(5000, '#') << "\n";
    const std::string config = "args\nexit 0\n";
    const auto id = start_tunnel(config);
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(next_exit(), (ChildExit{*id, 0}));
    EXPECT_EQ(children_->recent_output(*id), std::vector<std::string>{config_path.string()});
    std::ifstream written(config_path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), config);
}

TEST_F(ChildProcessesTest, OutputIsLoggedExceptAccessLinesAndKept) {
    service::log::LogCapture log;
    const auto id = start_engine(
        "say Xray 1.8 started\nsay from 1.2.3.4:5 accepted tcp:a:443\nwarn broken pipe\nexit 1\n");
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(next_exit(), (ChildExit{*id, 1}));
    EXPECT_TRUE(log.contains("zolve-core: core 1.8 started"));
    EXPECT_TRUE(log.contains("zolve-core: broken pipe"));
    EXPECT_EQ(log.count("zolve-core: from 1.2.3.4:5 accepted tcp:a:443"), 0u);
    const auto kept = children_->recent_output(*id);
    EXPECT_TRUE(contains(kept, "from 1.2.3.4:5 accepted tcp:a:443"));
    EXPECT_TRUE(contains(kept, "broken pipe"));
    EXPECT_EQ(kept.size(), 4u);
}

TEST_F(ChildProcessesTest, RecentOutputIsBoundedAndForgottenAfterTheNextEnd) {
    const auto first = start_engine("spew 250\nraw no feed\nexit 0\n");
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(next_exit(), (ChildExit{*first, 0}));
    const auto kept = children_->recent_output(*first);
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front(), "line 52");
    EXPECT_EQ(kept.back(), "no feed");

    const auto second = start_engine("exit 0\n");
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(next_exit(), (ChildExit{*second, 0}));
    EXPECT_TRUE(children_->recent_output(*first).empty());
    EXPECT_FALSE(children_->recent_output(*second).empty());
}

TEST_F(ChildProcessesTest, StopReturnsAfterTheExitIsQueued) {
    const auto id = start_engine("say ready\nhang\n");
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(output_when(*id, 2).size(), 2u);
    stop(*id);
    EXPECT_EQ(exits_.try_recv(), (ChildExit{*id, std::nullopt}));
    stop(*id);       // already stopped
    stop(*id + 10);  // unknown
    EXPECT_EQ(exits_.try_recv(), std::nullopt);
    EXPECT_EQ(children_->recent_output(*id).back(), "ready");
}

TEST_F(ChildProcessesTest, ConcurrentStopsEndTheChildOnce) {
    const auto id = start_engine("hang\n");
    ASSERT_TRUE(id) << id.error();
    auto first = runtime_->spawn(children_->stop_child(*id));
    auto second = runtime_->spawn(children_->stop_child(*id));
    EXPECT_TRUE(first.join_blocking());
    EXPECT_TRUE(second.join_blocking());
    EXPECT_EQ(next_exit(), (ChildExit{*id, std::nullopt}));
    EXPECT_EQ(exits_.try_recv(), std::nullopt);
}

TEST_F(ChildProcessesTest, DroppingTheOwnerKillsChildrenAndTheirChildren) {
    const auto id = start_engine("pid\nspawn\nhang\n");
    ASSERT_TRUE(id) << id.error();
    const auto lines = output_when(*id, 3);
    ASSERT_EQ(lines.size(), 3u);
    std::vector<pid_t> pids;
    for (const auto& line : {lines[1], lines[2]}) {
        pids.push_back(std::stoi(line.substr(line.find(' ') + 1)));
    }
    children_.reset();
    EXPECT_EQ(next_exit(), (ChildExit{*id, std::nullopt}));
    for (const pid_t pid : pids) {
        for (int i = 0; i < 500 && !process_gone(pid); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(process_gone(pid)) << pid;
    }
}

TEST_F(ChildProcessesTest, ChildInheritsNoDescriptor) {
    const fs::path marker = folder_ / "inherited-marker";
    const int leaked = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);  // not close-on-exec
    ASSERT_GE(leaked, 0);
    const auto id = start_engine("fds\nsay done\nexit 0\n");
    ::close(leaked);
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(next_exit(), (ChildExit{*id, 0}));
    const auto lines = children_->recent_output(*id);
    ASSERT_EQ(lines.back(), "done");
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(marker.string()), std::string::npos) << line;
    }
}

TEST_F(ChildProcessesTest, StartFailuresNameWhatFailed) {
    fs::remove(folder_ / "zolve-core");
    const auto engine = start_engine("exit 0\n");
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), "failed to start " + (folder_ / "zolve-core").string() +
                                  ": No such file or directory (os error 2)");

    make_children({.program_folder = folder_ / "missing"});
    const auto tunnel = start_tunnel("exit 0\n");
    ASSERT_FALSE(tunnel);
    EXPECT_EQ(tunnel.error(), "cannot write " + (folder_ / "missing" / "hev.yml").string() +
                                  ": No such file or directory (os error 2)");
}

TEST_F(ChildProcessesTest, ConfigThatIsNotReadFailsTheStart) {
    struct Case {
        const char* program;
        const char* error;
    } cases[] = {
        {"#!/bin/sh\nexec sleep 1000\n", "timed out after 200ms"},
        {"#!/bin/sh\nexit 0\n", "Broken pipe (os error 32)"},
    };
    make_children({.program_folder = folder_, .config_write_limit = 200ms});
    const fs::path engine = folder_ / "zolve-core";
    for (const auto& c : cases) {
        fs::remove(engine);
        std::ofstream(engine) << c.program;
        fs::permissions(engine, fs::perms::owner_all);
        const auto id = start_engine(std::string(1 << 20, 'x'));
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), "failed to write config to " + engine.string() + ": " + c.error);
        EXPECT_TRUE(next_exit().has_value());
    }
}

}  // namespace
}  // namespace zolve::platform_linux
