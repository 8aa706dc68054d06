#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
#include "zolve/testing/facility.hpp"
#include "zolve/testing/process_threads.hpp"

namespace zolve::platform_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildExit;
using platform::ChildId;

async::Awaitable<std::optional<ChildExit>> next_exit_of(async::QueueReceiver<ChildExit>& exits) {
    // Waits at most 10 s, so a missing exit fails the comparison instead of hanging the test.
    auto got = co_await time::timeout(*time::real_time(), 10s, exits.recv());
    co_return got ? *got : std::nullopt;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A process is gone once it has been reaped or is a zombie.
bool process_gone(pid_t pid) {
    // The third field of /proc/<pid>/stat is the state letter; a file that cannot be read means
    // the pid was already reaped.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    return !(stat >> pid_field >> name >> state) || state == "Z";
}

bool gone_within_5s(pid_t pid) {
    // Polls up to 500 times, 10 ms apart: 5 s in all.
    for (int i = 0; i < 500 && !process_gone(pid); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return process_gone(pid);
}

// The pids of the fake's "pid N" and "grandchild N" lines.
std::vector<pid_t> pids_in(const std::vector<std::string>& lines) {
    std::vector<pid_t> pids;
    for (const auto& line : lines) {
        if (line.starts_with("pid ") || line.starts_with("grandchild ")) {
            // Takes the number after the first space, e.g. "grandchild 812" gives 812.
            pids.push_back(std::stoi(line.substr(line.find(' ') + 1)));
        }
    }
    return pids;
}

// uid 4242 and gid 4243; the ids test expects exactly these in the engine's "ids" line.
constexpr UserIds kEngineIds{4242, 4243};

// Replaces the system user lookup, so the tests need no real engine user on the machine.
Result<UserIds> fixed_engine_user() {
    return kEngineIds;
}

// The fake child stands in for both programs in a fresh program folder.
class ChildProcessesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, hence a mutable string.
        std::string pattern = fs::path(::testing::TempDir()) / "children-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // The engine runs as another user, who must reach its program: copies,
        // not links, since the source tree may lie in a folder only its owner
        // may enter.
        const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        for (const char* name : {"zolve-core", "hev-socks5-tunnel"}) {
            fs::copy_file(ZOLVE_FAKE_CHILD, folder_ / name);
            fs::permissions(folder_ / name, readable);
        }
        // The folder itself must also be enterable by the engine's user.
        fs::permissions(folder_, readable);
        auto runtime = async::Runtime::start({.worker_threads = 2, .blocking_threads = 4});
        ASSERT_TRUE(runtime) << runtime.error();
        runtime_ = std::move(*runtime);
        // Empty options make make_children fall back to the fresh folder.
        make_children({});
    }

    void TearDown() override {
        // Children go first, while the runtime that drives them still exists; the folder goes
        // last.
        children_.reset();
        exits_ = {};
        runtime_.reset();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    static ChildProcessesOptions options_in(fs::path folder) {
        return {.program_folder = std::move(folder), .engine_user = fixed_engine_user};
    }

    void make_children(ChildProcessesOptions options) {
        // The old instance is dropped before the new one is made, so at most one owns children.
        children_.reset();
        if (options.program_folder.empty()) {
            options = options_in(folder_);
        }
        auto made = make_child_processes(std::move(options));
        ASSERT_TRUE(made) << made.error();
        children_ = std::move(*made);
        // Each new instance has its own exit queue, so the receiver is replaced every time.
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
        // Up to 1000 tries, 10 ms apart: about 10 s.
        for (int i = 0; i < 1000; ++i) {
            auto lines = children_->recent_output(id);
            if (lines.size() >= count) {
                return lines;
            }
            std::this_thread::sleep_for(10ms);
        }
        return children_->recent_output(id);
    }

    // The pids of a child started with "pid", "spawn" and "escape": itself
    // and two grandchildren, one in a process group of its own.
    std::vector<pid_t> family_of(ChildId id) {
        std::vector<pid_t> pids;
        for (int i = 0; i < 1000 && pids.size() < 3; ++i) {
            std::this_thread::sleep_for(10ms);
            pids = pids_in(children_->recent_output(id));
        }
        // EXPECT rather than ASSERT, so callers still get whatever pids were found.
        EXPECT_EQ(pids.size(), 3u);
        return pids;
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
    };
    for (const auto& c : cases) {
        // The tunnel case shows that both programs report codes; 255 is the highest exit code.
        const auto id = c.tunnel ? start_tunnel(c.script) : start_engine(c.script);
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(next_exit(), (ChildExit{*id, c.code})) << c.script;
    }
    // Killed by a signal from elsewhere: no exit code, as for a stop.
    const auto killed = start_engine("pid\nhang\n");
    ASSERT_TRUE(killed) << killed.error();
    // Two lines are the config-size line and the "pid" line.
    const auto pids = pids_in(output_when(*killed, 2));
    ASSERT_EQ(pids.size(), 1u);
    // Killed from outside the service, not through stop_child.
    ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
    EXPECT_EQ(next_exit(), (ChildExit{*killed, std::nullopt}));
}

TEST_F(ChildProcessesTest, SpawnerThreadStartsWithTheFirstChildAndStays) {
    children_.reset();
    const int before = zolve::testing::process_threads();
    make_children({});
    // Making the children starts no thread.
    EXPECT_EQ(zolve::testing::process_threads(), before);
    int after_first = 0;
    for (int round = 0; round < 2; ++round) {
        const auto id = start_engine("exit 0");
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(next_exit(), (ChildExit{*id, 0}));
        if (round == 0) {
            after_first = zolve::testing::process_threads();
        }
    }
    EXPECT_GT(after_first, before);
    // The second child adds no thread: the spawner thread is reused.
    EXPECT_EQ(zolve::testing::process_threads(), after_first);
}

TEST_F(ChildProcessesTest, EngineRunsAsItsUserWithoutNewPrivileges) {
    const auto engine = start_engine("ids\nexit 0\n");
    ASSERT_TRUE(engine) << engine.error();
    ASSERT_EQ(next_exit(), (ChildExit{*engine, 0}));
    // The config "ids\nexit 0\n" is 4 + 7 = 11 bytes. There are no supplementary groups after
    // setgroups(0), and no-new-privileges is set.
    EXPECT_EQ(children_->recent_output(*engine),
              (std::vector<std::string>{"config bytes 11", "ids 4242 4243",
                                        "Groups: ", "NoNewPrivs: 1"}));

    const auto tunnel = start_tunnel("ids\nexit 0\n");
    ASSERT_TRUE(tunnel) << tunnel.error();
    ASSERT_EQ(next_exit(), (ChildExit{*tunnel, 0}));
    const auto tunnel_ids = children_->recent_output(*tunnel);
    ASSERT_FALSE(tunnel_ids.empty());
    // The tunnel has no run_as, so it runs with the test's own ids. Its config goes to a file, so
    // the ids line is first.
    EXPECT_EQ(tunnel_ids.front(), fmt::format("ids {} {}", ::getuid(), ::getgid()));
}

TEST_F(ChildProcessesTest, EngineWithoutItsUserDoesNotStart) {
    ChildProcessesOptions options = options_in(folder_);
    // A lookup that fails, so the engine cannot start.
    options.engine_user = [] {
        return look_up_user("zolve-test-no-such-user");
    };
    make_children(std::move(options));
    const auto engine = start_engine("exit 0\n");
    ASSERT_FALSE(engine);
    // The lookup's error is prefixed with the program's path.
    EXPECT_EQ(engine.error(), "failed to start " + (folder_ / "zolve-core").string() +
                                  ": no system user \"zolve-test-no-such-user\"");
}

// A child that ends by itself takes everything it started along, even what
// left its process group.
TEST_F(ChildProcessesTest, AChildThatExitsLeavesNothing) {
    const fs::path go = folder_ / "go";
    // The fake waits for the go file, so the family's pids are read before it exits.
    const auto id = start_tunnel("pid\nspawn\nescape\nawait " + go.string() + "\nexit 0\n");
    ASSERT_TRUE(id) << id.error();
    const auto pids = family_of(*id);
    // Creating the go file lets the child go on to exit 0.
    std::ofstream(go).put('\n');
    EXPECT_EQ(next_exit(), (ChildExit{*id, 0}));
    for (const pid_t pid : pids) {
        // Even the grandchild that left its process group must be gone, since the child's PID
        // namespace ends with it.
        EXPECT_TRUE(gone_within_5s(pid)) << pid;
    }
}

TEST_F(ChildProcessesTest, EngineReadsItsConfigToTheEndAndSeesItsCommandLine) {
    const std::string config = "args\nenv XRAY_LOCATION_ASSET\nexit 0\n";
    const auto id = start_engine(config);
    ASSERT_TRUE(id) << id.error();
    // The fake reads standard input to its end before it runs it, so an exit
    // proves that the input was closed.
    ASSERT_EQ(next_exit(), (ChildExit{*id, 0}));
    // The bytes line is followed by the fake's arguments, one per line, then the variable's value,
    // which is the program folder.
    EXPECT_EQ(children_->recent_output(*id),
              (std::vector<std::string>{"config bytes " + std::to_string(config.size()), "run",
                                        "-config", "stdin:", "env " + folder_.string()}));
}

TEST_F(ChildProcessesTest, TunnelGetsTheFullPathOfItsFreshConfig) {
    const fs::path config_path = folder_ / "hev.yml";
    // A pre-existing 5001-byte, world-readable file, to show it is replaced and not appended to or
    // reused as it is.
    std::ofstream(config_path) << std::string(5000, '#') << "\n";
    fs::permissions(config_path, fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
    const std::string config = "args\nexit 0\n";
    const auto id = start_tunnel(config);
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(next_exit(), (ChildExit{*id, 0}));
    // The tunnel's only argument is the config's full path.
    EXPECT_EQ(children_->recent_output(*id), std::vector<std::string>{config_path.string()});
    std::ifstream written(config_path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), config);
    // The write narrows the permissions to owner read and write.
    EXPECT_EQ(fs::status(config_path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ChildProcessesTest, TunnelConfigIsNotWrittenThroughALink) {
    const fs::path victim = folder_ / "victim";
    std::ofstream(victim) << "keep\n";
    const fs::path config_path = folder_ / "hev.yml";
    // The config path is a symbolic link to a file that must stay unchanged.
    fs::create_symlink(victim, config_path);
    const auto id = start_tunnel("exit 0\n");
    ASSERT_FALSE(id);
    // The start fails with ELOOP instead of following the link.
    EXPECT_EQ(id.error(), "cannot write " + config_path.string() +
                              ": Too many levels of symbolic links (os error 40)");
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep\n");
}

TEST_F(ChildProcessesTest, OutputIsLoggedExceptAccessLinesAndKept) {
    // Captures the log lines written during this test.
    service::log::LogCapture log;
    const auto id = start_engine(
        "say Xray 1.8 started\nsay from 1.2.3.4:5 accepted tcp:a:443\nwarn broken pipe\nexit 1\n");
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(next_exit(), (ChildExit{*id, 1}));
    // The first line is logged with the program name prefixed and the engine name masked.
    EXPECT_TRUE(log.contains("zolve-core: core 1.8 started"));
    EXPECT_TRUE(log.contains("zolve-core: broken pipe"));
    // The access line is kept in recent output but never logged.
    EXPECT_EQ(log.count("zolve-core: from 1.2.3.4:5 accepted tcp:a:443"), 0u);
    const auto kept = children_->recent_output(*id);
    EXPECT_TRUE(contains(kept, "from 1.2.3.4:5 accepted tcp:a:443"));
    EXPECT_TRUE(contains(kept, "broken pipe"));
    // Four lines: the config-size line plus the three from the script.
    EXPECT_EQ(kept.size(), 4u);
}

TEST_F(ChildProcessesTest, RecentOutputIsBoundedAndForgottenAfterTheNextEnd) {
    // "raw" writes a line with no newline before the exit.
    const auto first = start_engine("spew 250\nraw no feed\nexit 0\n");
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(next_exit(), (ChildExit{*first, 0}));
    const auto kept = children_->recent_output(*first);
    // 252 lines arrive: the config line, 250 spewed lines, and the unterminated tail that finish
    // still yields. The ring keeps the last 200.
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept.front(), "line 52");
    EXPECT_EQ(kept.back(), "no feed");

    const auto second = start_engine("exit 0\n");
    ASSERT_TRUE(second) << second.error();
    ASSERT_EQ(next_exit(), (ChildExit{*second, 0}));
    // The next child's end forgets the first child's output.
    EXPECT_TRUE(children_->recent_output(*first).empty());
    EXPECT_FALSE(children_->recent_output(*second).empty());
}

TEST_F(ChildProcessesTest, StopReturnsAfterTheExitIsQueued) {
    const auto id = start_engine("say ready\nhang\n");
    ASSERT_TRUE(id) << id.error();
    // Two lines are the config-size line and "ready", so the child is running before the stop.
    ASSERT_EQ(output_when(*id, 2).size(), 2u);
    stop(*id);
    // stop returns only after the exit is queued, so try_recv needs no wait; a stopped child has
    // no exit code.
    EXPECT_EQ(exits_.try_recv(), (ChildExit{*id, std::nullopt}));
    stop(*id);       // already stopped
    stop(*id + 10);  // unknown
    // A repeated stop and an unknown id both queue nothing.
    EXPECT_EQ(exits_.try_recv(), std::nullopt);
    // Output stays readable after the child is stopped.
    EXPECT_EQ(children_->recent_output(*id).back(), "ready");
}

TEST_F(ChildProcessesTest, ConcurrentStopsEndTheChildOnce) {
    const auto id = start_engine("hang\n");
    ASSERT_TRUE(id) << id.error();
    // Two stops run at once on the runtime.
    auto first = runtime_->spawn(children_->stop_child(*id));
    auto second = runtime_->spawn(children_->stop_child(*id));
    EXPECT_TRUE(first.join_blocking());
    EXPECT_TRUE(second.join_blocking());
    EXPECT_EQ(next_exit(), (ChildExit{*id, std::nullopt}));
    // Exactly one exit is queued for the two stops.
    EXPECT_EQ(exits_.try_recv(), std::nullopt);
}

TEST_F(ChildProcessesTest, DroppingTheOwnerKillsChildrenAndTheirChildren) {
    const auto id = start_engine("pid\nspawn\nescape\nhang\n");
    ASSERT_TRUE(id) << id.error();
    const auto pids = family_of(*id);
    // Dropping the owner kills its children; exits_ was taken earlier and outlives it.
    children_.reset();
    // The exit is still queued while the owner is being dropped.
    EXPECT_EQ(next_exit(), (ChildExit{*id, std::nullopt}));
    for (const pid_t pid : pids) {
        EXPECT_TRUE(gone_within_5s(pid)) << pid;
    }
}

TEST_F(ChildProcessesTest, ChildInheritsNoDescriptor) {
    const fs::path marker = folder_ / "inherited-marker";
    // Not close-on-exec, so only the spawner's own closing keeps it from the child.
    const int leaked = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);  // not close-on-exec
    ASSERT_GE(leaked, 0);
    const auto id = start_engine("fds\nsay done\nexit 0\n");
    ::close(leaked);
    ASSERT_TRUE(id) << id.error();
    ASSERT_EQ(next_exit(), (ChildExit{*id, 0}));
    const auto lines = children_->recent_output(*id);
    // "done" shows the descriptor listing ran to its end.
    ASSERT_EQ(lines.back(), "done");
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(marker.string()), std::string::npos) << line;
    }
}

TEST_F(ChildProcessesTest, StartFailuresNameWhatFailed) {
    // With the program gone, exec fails in the child, and its errno comes back as the error.
    fs::remove(folder_ / "zolve-core");
    const auto engine = start_engine("exit 0\n");
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error(), "failed to start " + (folder_ / "zolve-core").string() +
                                  ": No such file or directory (os error 2)");

    // With the folder missing, the tunnel fails when its config is written, before anything
    // starts.
    make_children(options_in(folder_ / "missing"));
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
    ChildProcessesOptions options = options_in(folder_);
    options.config_write_limit = 200ms;
    make_children(std::move(options));
    const fs::path engine = folder_ / "zolve-core";
    for (const auto& c : cases) {
        fs::remove(engine);
        std::ofstream(engine) << c.program;
        fs::permissions(engine, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        // 1 MiB is far more than a pipe buffer holds, so the write must block until the child
        // reads.
        const auto id = start_engine(std::string(1 << 20, 'x'));
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), "failed to write config to " + engine.string() + ": " + c.error);
        // A failed config write still queues an exit for the child that was started.
        EXPECT_TRUE(next_exit().has_value());
    }
}

// The user database is read as the system has it: checked in a child process
// with a mount namespace of its own, where a scratch copy of /etc/passwd that
// adds the engine's user is bound over the machine's.
TEST(EngineUserLookup, FindsTheSystemUserByName) {
    EXPECT_EQ(look_up_user("zolve-test-no-such-user"),
              fail("no system user \"zolve-test-no-such-user\""));
    const fs::path scratch =
        fs::path(::testing::TempDir()) / ("passwd-" + std::to_string(::getpid()));
    // The scratch copy adds a user with uid 4242 and gid 4243.
    fs::copy_file("/etc/passwd", scratch, fs::copy_options::overwrite_existing);
    std::ofstream(scratch, std::ios::app)
        << "zolve-engine:x:4242:4243:Zolve engine:/nonexistent:/usr/sbin/nologin\n";
    // Forked so the mount namespace and the bind mount affect only the child.
    const pid_t child = ::fork();
    if (child == 0) {
        const bool isolated =
            ::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount(scratch.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
        // Exit code 2 means no isolation was possible, which is reported as a missing facility and
        // not as a failure.
        if (!isolated) {
            ::_exit(2);
        }
        const auto found = engine_user_lookup()();
        ::_exit(found == Result<UserIds>(UserIds{4242, 4243}) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::remove(scratch);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
        ZOLVE_MISSING_FACILITY("a mount namespace of its own (root)");
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The machine's own user database must not have changed.
    EXPECT_TRUE(look_up_user("zolve-engine") != Result<UserIds>(UserIds{4242, 4243}))
        << "the machine's own user database must not have changed";
}

constexpr const char* kHelperOutput = "ZOLVE_CHILDREN_HELPER_OUTPUT";

// The stand-in for the service that the next test starts as a separate
// process (this binary with kHelperOutput set) and kills. It owns the
// children, starts an engine with two grandchildren, writes the three pids and
// waits to be killed. It runs as the set-up of the whole binary, before any
// test, so that it is no test of its own.
class ServiceStandIn : public ::testing::Environment {
  public:
    void SetUp() override {
        // Only the helper has the variable, so in an ordinary run this set-up does nothing.
        if (const char* output = std::getenv(kHelperOutput)) {
            own_an_engine_until_killed(output);
        }
    }

  private:
    static void own_an_engine_until_killed(const char* output);
};

// Registered during static initialisation, so gtest runs its SetUp before any test.
[[maybe_unused]] ::testing::Environment* const kServiceStandIn =
    ::testing::AddGlobalTestEnvironment(new ServiceStandIn);

void ServiceStandIn::own_an_engine_until_killed(const char* output) {
    auto runtime = async::Runtime::start({.worker_threads = 1, .blocking_threads = 2});
    ASSERT_TRUE(runtime) << runtime.error();
    const fs::path folder = fs::path(output).parent_path();
    auto children =
        make_child_processes({.program_folder = folder, .engine_user = fixed_engine_user});
    ASSERT_TRUE(children) << children.error();
    const auto id = (*runtime)->block_on((*children)->start_engine("pid\nspawn\nescape\nhang\n"));
    ASSERT_TRUE(id) << id.error();
    // Waits up to 10 s for the child and both grandchildren to print their pids.
    for (int i = 0; i < 1000 && pids_in((*children)->recent_output(*id)).size() < 3; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    {
        // Written under a temporary name and then renamed, so the parent, which polls for the
        // final name, never reads a partial list.
        std::ofstream pids(std::string(output) + ".part");
        for (const pid_t pid : pids_in((*children)->recent_output(*id))) {
            pids << pid << "\n";
        }
    }
    fs::rename(std::string(output) + ".part", output);
    // Never returns, so the helper runs no test; it waits for SIGKILL.
    for (;;) {
        std::this_thread::sleep_for(1s);
    }
}

TEST_F(ChildProcessesTest, ServiceKilledBySigkillTakesItsChildrenAlong) {
    const fs::path output = folder_ / "pids";
    // The helper reruns this same test binary.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The stand-in takes over before this test would run again.
    const std::string filter =
        "--gtest_filter=ChildProcessesTest.ServiceKilledBySigkillTakesItsChildrenAlong";
    ::setenv(kHelperOutput, output.c_str(), 1);
    const pid_t helper = ::fork();
    if (helper == 0) {
        ::execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::unsetenv(kHelperOutput);
    ASSERT_GT(helper, 0);
    // Up to 2000 tries, 10 ms apart: about 20 s.
    for (int i = 0; i < 2000 && !fs::exists(output); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    std::vector<pid_t> pids;
    std::ifstream listed(output);
    for (pid_t pid = 0; listed >> pid;) {
        pids.push_back(pid);
    }
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    // Checked after the helper is killed and reaped, so a failure here leaves no helper behind.
    ASSERT_EQ(pids.size(), 3u);
    for (const pid_t pid : pids) {
        EXPECT_TRUE(gone_within_5s(pid)) << pid;
    }
}

}  // namespace
}  // namespace zolve::platform_linux
