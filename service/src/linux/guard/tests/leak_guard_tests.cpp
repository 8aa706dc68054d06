#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/service/linux/guard/leak_guard.hpp"
#include "zolve/service/linux/guard/nft_context.hpp"
#include "zolve/testing/netns.hpp"

extern char** environ;

namespace zolve::platform_linux {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace rule = platform::leak_guard_rule;

constexpr uid_t kEngineUid = 4242;

Result<UserIds> fixed_engine_user() {
    return UserIds{kEngineUid, kEngineUid};
}

struct Listing {
    int status = -1;
    std::string text;
};

Listing nft_list(const char* what) {
    Listing listing;
    FILE* pipe = popen((std::string("nft list ") + what + " 2>&1").c_str(), "r");
    char chunk[512];
    std::size_t read = 0;
    while ((read = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        listing.text.append(chunk, read);
    }
    const int status = pclose(pipe);
    listing.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return listing;
}

Listing guard_table() {
    return nft_list("table inet zolve");
}

// 0 when a UDP datagram to `address`:`port` left, the errno otherwise. With a
// user, the socket is made under that effective user id.
int udp_send(const char* address, std::uint16_t port, std::optional<uid_t> user = {}) {
    sockaddr_storage target{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&target);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&target);
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        return EINVAL;
    }
    if (user && seteuid(*user) != 0) {
        return errno;
    }
    const int fd = socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (user) {
        EXPECT_EQ(seteuid(0), 0);
    }
    if (fd < 0) {
        return errno;
    }
    const char byte = 0;
    const ssize_t sent = sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&target), length);
    const int error = sent < 0 ? errno : 0;
    close(fd);
    return error;
}

// Each test runs in a network namespace of its own (the per-test entry of
// zolve/testing/netns.hpp), with loopback up and two veth links (this kernel
// has no dummy links): "ztun" stands for the tunnel, "zphys" for the physical adapter.
// Sends go only to these links' subnets, where nothing answers.
class LeakGuardNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        ZOLVE_REQUIRE_NETNS();
        ASSERT_EQ(std::system("ip link set lo up && "
                              "ip link add ztun type veth peer name ztun-peer && "
                              "ip link set ztun up && ip link set ztun-peer up && "
                              "ip addr add 10.98.0.1/24 dev ztun && "
                              "ip link add zphys type veth peer name zphys-peer && "
                              "ip link set zphys up && ip link set zphys-peer up && "
                              "ip addr add 10.99.0.1/24 dev zphys && "
                              "ip -6 addr add fd00:99::1/64 dev zphys nodad"),
                  0);
        tunnel_ = if_nametoindex("ztun");
        ASSERT_NE(tunnel_, 0u);
        engine_ = "/opt/zolve/zolve-core";
        auto runtime = async::Runtime::start({.worker_threads = 1, .blocking_threads = 2});
        ASSERT_TRUE(runtime) << runtime.error();
        runtime_ = std::move(*runtime);
        auto guard = make_leak_guard({.engine_user = fixed_engine_user});
        ASSERT_TRUE(guard) << guard.error();
        guard_ = std::move(*guard);
    }

    std::vector<platform::LeakGuardRule> connect_rules() const {
        return {rule::TunnelDns{tunnel_}, rule::Engine{engine_}, rule::Loopback{}, rule::BlockDns{},
                rule::BlockIpv6{tunnel_}};
    }

    Result<void> enable(std::vector<platform::LeakGuardRule> rules) {
        return runtime_->block_on(guard_->enable(std::move(rules)));
    }
    void disable() { runtime_->block_on(guard_->disable()); }

    platform::InterfaceIndex tunnel_ = 0;
    std::filesystem::path engine_;
    std::unique_ptr<async::Runtime> runtime_;
    std::unique_ptr<platform::LeakGuard> guard_;
};

TEST_F(LeakGuardNetns, GuardsDnsAndIpv6UntilDisabled) {
    ASSERT_TRUE(enable(connect_rules()));
    const Listing listing = guard_table();
    EXPECT_EQ(listing.status, 0);
    EXPECT_THAT(listing.text,
                HasSubstr("oifname \"ztun\" meta l4proto { tcp, udp } th dport 53 accept"));
    EXPECT_THAT(listing.text, HasSubstr("meta skuid 4242 accept"));
    EXPECT_THAT(listing.text, HasSubstr("meta nfproto ipv6 iifname != \"ztun\" drop"));

    struct Case {
        const char* address;
        std::uint16_t port;
        std::optional<uid_t> user;
        int error;
    };
    const Case cases[] = {
        {"10.99.0.2", 53, {}, EPERM},      // DNS outside the tunnel
        {"10.98.0.2", 53, {}, 0},          // DNS through the tunnel
        {"10.99.0.2", 53, kEngineUid, 0},  // the engine's own DNS
        {"10.99.0.2", 54, {}, 0},          // other IPv4 is not filtered
        {"127.0.0.1", 53, {}, 0},          // loopback
        {"fd00:99::2", 9, {}, EPERM},      // IPv6 outside the tunnel
        {"::1", 53, {}, 0},                // IPv6 loopback
    };
    for (const Case& c : cases) {
        EXPECT_EQ(udp_send(c.address, c.port, c.user), c.error)
            << c.address << " port " << c.port << (c.user ? " from the engine's user" : "");
    }

    disable();
    EXPECT_NE(guard_table().status, 0);
    EXPECT_EQ(udp_send("10.99.0.2", 53), 0);
    EXPECT_EQ(udp_send("fd00:99::2", 9), 0);
    disable();
}

TEST_F(LeakGuardNetns, DroppingTheGuardRemovesTheTable) {
    ASSERT_TRUE(enable(connect_rules()));
    EXPECT_EQ(guard_table().status, 0);
    // A child started without closing descriptors must not keep the table.
    pid_t child = 0;
    char sleep_name[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    guard_.reset();
    EXPECT_NE(guard_table().status, 0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(udp_send("10.99.0.2", 53), 0);
}

TEST_F(LeakGuardNetns, ASecondEnableReplacesTheTableWithoutAGap) {
    ASSERT_TRUE(enable(connect_rules()));
    std::atomic<bool> stop = false;
    std::atomic<int> leaked = 0;
    std::thread sender([&] {
        while (!stop) {
            if (udp_send("10.99.0.2", 53) == 0) {
                ++leaked;
            }
        }
    });
    const std::vector<platform::LeakGuardRule> smaller = {rule::Loopback{}, rule::BlockDns{}};
    for (int round = 0; round < 30; ++round) {
        EXPECT_TRUE(enable(round % 2 == 0 ? smaller : connect_rules()));
    }
    EXPECT_TRUE(enable(smaller));
    stop = true;
    sender.join();
    EXPECT_EQ(leaked, 0);

    const Listing tables = nft_list("tables");
    EXPECT_EQ(tables.text, "table inet zolve\n");
    EXPECT_THAT(guard_table().text, Not(HasSubstr("ztun")));
}

// A failed enable changes nothing: the guard in force (a reconnect's) stays
// as it was, and so does no guard.
TEST_F(LeakGuardNetns, AFailedEnableKeepsTheGuardInForce) {
    auto before_any = enable({rule::TunnelDns{999999}, rule::BlockDns{}});
    ASSERT_FALSE(before_any);
    EXPECT_NE(guard_table().status, 0);

    ASSERT_TRUE(enable(connect_rules()));
    const Listing guarded = guard_table();
    ASSERT_EQ(guarded.status, 0);
    auto missing_link = enable({rule::TunnelDns{999999}, rule::BlockDns{}});
    ASSERT_FALSE(missing_link);
    EXPECT_EQ(missing_link.error(),
              "if_indextoname (999999) failed: No such device or address (0x00000006)");
    EXPECT_EQ(guard_table().text, guarded.text);
    EXPECT_EQ(udp_send("10.99.0.2", 53), EPERM);

    // Without the engine's user there is no exemption to make: the enable
    // fails, and the guard in force stays.
    guard_ = std::move(make_leak_guard({.engine_user = [] {
                           return look_up_user("zolve-test-no-such-user");
                       }}).value());
    ASSERT_TRUE(enable({rule::Loopback{}, rule::BlockDns{}}));
    const Listing smaller = guard_table();
    auto missing_user = enable(connect_rules());
    ASSERT_FALSE(missing_user);
    EXPECT_EQ(missing_user.error(),
              "leak guard: the engine's user: no system user \"zolve-test-no-such-user\"");
    EXPECT_EQ(guard_table().text, smaller.text);
    EXPECT_EQ(udp_send("10.99.0.2", 53), EPERM);
    // Only disable takes it down.
    disable();
    EXPECT_NE(guard_table().status, 0);
}

// An ICMPv6 message of `type` with hop limit 255 to fd00:99::2, as neighbour
// and router discovery send it: 0 when it left, the errno otherwise.
int icmpv6_send(std::uint8_t type) {
    const int fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (fd < 0) {
        return errno;
    }
    const int hops = 255;
    setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops);
    sockaddr_in6 target{};
    target.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fd00:99::2", &target.sin6_addr);
    std::uint8_t message[24] = {type};  // code, checksum (the kernel's) and body zero
    const ssize_t sent =
        sendto(fd, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    const int error = sent < 0 ? errno : 0;
    close(fd);
    return error;
}

TEST_F(LeakGuardNetns, Ipv6IsBlockedButLinkDiscoveryIsNot) {
    ASSERT_TRUE(enable(connect_rules()));
    EXPECT_EQ(icmpv6_send(135), 0);      // neighbour solicitation
    EXPECT_EQ(icmpv6_send(136), 0);      // neighbour advertisement
    EXPECT_EQ(icmpv6_send(133), 0);      // router solicitation
    EXPECT_EQ(icmpv6_send(128), EPERM);  // echo request
    EXPECT_EQ(udp_send("fd00:99::2", 9), EPERM);
}

// A low descriptor limit, so that using the descriptors up is quick.
void lower_descriptor_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Uses up the descriptors but `spare`; closes them again when dropped.
class DescriptorsUsedUp {
  public:
    explicit DescriptorsUsedUp(int spare) {
        while (true) {
            const int fd = dup(0);
            if (fd < 0) {
                break;
            }
            taken_.push_back(fd);
        }
        for (int i = 0; i < spare && !taken_.empty(); ++i) {
            close(taken_.back());
            taken_.pop_back();
        }
    }
    ~DescriptorsUsedUp() {
        for (const int fd : taken_) {
            close(fd);
        }
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

  private:
    std::vector<int> taken_;
};

// libnftables ends the process with exit() when it gets no socket. A child
// process with a low descriptor limit opens the guard's context with no
// descriptor left, and with one left (which libnftables would take, leaving
// none to check that socket): each must be an error, and the child goes on.
TEST_F(LeakGuardNetns, DescriptorsUsedUpFailTheContextInsteadOfEndingTheProcess) {
    const pid_t child = fork();
    if (child == 0) {
        // The sanitizers' type checks need a descriptor when they first meet
        // a type: meet these while there are descriptors.
        if (!NftContext::open()) {
            _exit(3);
        }
        (void)leak_guard_failure("warm", std::error_code(EMFILE, std::system_category()).message(),
                                 EMFILE);
        lower_descriptor_limit();
        for (const int spare : {0, 1}) {
            const DescriptorsUsedUp used_up(spare);
            const auto opened = NftContext::open();
            if (opened ||
                opened.error().find("Too many open files (0x00000018)") == std::string::npos) {
                std::fprintf(stderr, "with %d spare: %s\n", spare,
                             opened ? "opened" : opened.error().c_str());
                _exit(1);
            }
        }
        const DescriptorsUsedUp used_up(2);
        _exit(NftContext::open() ? 0 : 2);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Another thread takes the last descriptor between the socket check and
// libnftables' own socket (the hook takes every descriptor there):
// libnftables ends the process, and what the service's start reports is its
// own failure (exit code 1 and its text), never libnftables' exit code 3.
TEST_F(LeakGuardNetns, ADescriptorTakenAfterTheSocketCheckFailsTheStartWithItsText) {
    // Standard error through a pipe, not a file: the same test may run in
    // another process at the same time.
    int err_pipe[2];
    ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (dup2(err_pipe[1], 2) != 2 || !NftContext::open()) {
            _exit(20);
        }
        (void)leak_guard_failure("warm", std::error_code(EMFILE, std::system_category()).message(),
                                 EMFILE);
        lower_descriptor_limit();
        const auto opened = NftContext::open([] {
            while (dup(0) >= 0) {
            }
        });
        _exit(opened ? 0 : 21);
    }
    close(err_pipe[1]);
    ASSERT_GT(child, 0);
    std::string err;
    char chunk[512];
    ssize_t got = 0;
    while ((got = read(err_pipe[0], chunk, sizeof chunk)) > 0) {
        err.append(chunk, static_cast<std::size_t>(got));
    }
    close(err_pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_THAT(err, HasSubstr("zolve-service: cannot start the leak guard: nft_ctx_new "
                               "failed: Too many open files (0x00000018)\n"));
}

// The guard's context is opened when the guard is made: with every
// descriptor used up afterwards (a client flood, say), a connect's enable and
// its disable still work, and nothing ends the process.
TEST_F(LeakGuardNetns, AGuardMadeAtStartNeedsNoDescriptorLater) {
    const pid_t child = fork();
    if (child == 0) {
        auto runtime = async::Runtime::start({.worker_threads = 1, .blocking_threads = 1});
        if (!runtime) {
            _exit(3);
        }
        const std::vector<platform::LeakGuardRule> rules = {rule::Loopback{}, rule::BlockDns{}};
        // The sanitizers' type checks need a descriptor when they first meet
        // a type: a guard of its own meets them while there are descriptors.
        {
            auto warm = make_leak_guard({.engine_user = fixed_engine_user});
            if (!warm || !(*runtime)->block_on((*warm)->enable(rules))) {
                _exit(3);
            }
            (*runtime)->block_on((*warm)->disable());
        }
        auto guard = make_leak_guard({.engine_user = fixed_engine_user});
        if (!guard) {
            _exit(3);
        }
        lower_descriptor_limit();
        const DescriptorsUsedUp used_up(0);
        for (int round = 0; round < 2; ++round) {
            const auto enabled = (*runtime)->block_on((*guard)->enable(rules));
            if (!enabled) {
                std::fprintf(stderr, "enable: %s\n", enabled.error().c_str());
                _exit(1);
            }
            (*runtime)->block_on((*guard)->disable());
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(guard_table().status, 0);
}

TEST_F(LeakGuardNetns, NftFailuresCarryTheirErrno) {
    ASSERT_TRUE(enable(connect_rules()));
    auto other = NftContext::open();
    ASSERT_TRUE(other) << other.error();
    // Only the owning socket may touch the table.
    EXPECT_EQ(other->run("delete table inet zolve\n"),
              fail("nft_run_cmd_from_buffer failed: Could not process rule: Operation not "
                   "permitted (0x00000001)"));
    EXPECT_EQ(other->run("delete nonsense\n"),
              fail("nft_run_cmd_from_buffer failed: syntax error, unexpected string "
                   "(0x00000016)"));
    EXPECT_EQ(guard_table().status, 0);
}

}  // namespace
}  // namespace zolve::platform_linux
