#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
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
#include <thread>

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

constexpr gid_t engine_group = 4242;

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
// group, the socket is made under that effective group id.
int udp_send(const char* address, std::uint16_t port, std::optional<gid_t> group = {}) {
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
    if (group && setegid(*group) != 0) {
        return errno;
    }
    const int fd = socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (group) {
        EXPECT_EQ(setegid(0), 0);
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
        engine_ = std::filesystem::path(::testing::TempDir()) /
                  ("zolve-core-" + std::to_string(getpid()));
        ASSERT_EQ(std::system(("touch " + engine_.string()).c_str()), 0);
        ASSERT_EQ(chown(engine_.c_str(), static_cast<uid_t>(-1), engine_group), 0);
        ASSERT_EQ(chmod(engine_.c_str(), 02755), 0);
        auto runtime = async::Runtime::start({.worker_threads = 1, .blocking_threads = 2});
        ASSERT_TRUE(runtime) << runtime.error();
        runtime_ = std::move(*runtime);
        guard_ = make_leak_guard();
    }

    void TearDown() override {
        if (!engine_.empty()) {
            std::filesystem::remove(engine_);
        }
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
    EXPECT_THAT(listing.text, HasSubstr("meta skgid 4242 accept"));
    EXPECT_THAT(listing.text, HasSubstr("meta nfproto ipv6 iifname != \"ztun\" drop"));

    struct Case {
        const char* address;
        std::uint16_t port;
        std::optional<gid_t> group;
        int error;
    };
    const Case cases[] = {
        {"10.99.0.2", 53, {}, EPERM},        // DNS outside the tunnel
        {"10.98.0.2", 53, {}, 0},            // DNS through the tunnel
        {"10.99.0.2", 53, engine_group, 0},  // the engine's own DNS
        {"10.99.0.2", 54, {}, 0},            // other IPv4 is not filtered
        {"127.0.0.1", 53, {}, 0},            // loopback
        {"fd00:99::2", 9, {}, EPERM},        // IPv6 outside the tunnel
        {"::1", 53, {}, 0},                  // IPv6 loopback
    };
    for (const Case& c : cases) {
        EXPECT_EQ(udp_send(c.address, c.port, c.group), c.error)
            << c.address << " port " << c.port << (c.group ? " from the engine's group" : "");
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

TEST_F(LeakGuardNetns, AFailedEnableLeavesNoGuard) {
    ASSERT_TRUE(enable(connect_rules()));
    auto missing_link = enable({rule::TunnelDns{999999}, rule::BlockDns{}});
    ASSERT_FALSE(missing_link);
    EXPECT_EQ(missing_link.error(),
              "if_indextoname (999999) failed: No such device or address (0x00000006)");
    EXPECT_NE(guard_table().status, 0);

    auto missing_program = enable({rule::Engine{"/nonexistent/zolve-core"}, rule::BlockDns{}});
    ASSERT_FALSE(missing_program);
    EXPECT_EQ(missing_program.error(),
              "stat (/nonexistent/zolve-core) failed: No such file or directory (0x00000002)");
    EXPECT_NE(guard_table().status, 0);

    // A program that is not set-group-id gets no exemption; the guard still holds.
    ASSERT_EQ(chmod(engine_.c_str(), 0755), 0);
    ASSERT_TRUE(enable(connect_rules()));
    EXPECT_THAT(guard_table().text, Not(HasSubstr("skgid")));
    EXPECT_EQ(udp_send("10.99.0.2", 53, engine_group), EPERM);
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
