// The real rtnetlink layer against the kernel, inside a network namespace that
// of its own (the shared test entry re-runs the binary under unshare -n): a
// veth link with an address and a default route, and a TUN named Zolve. Where
// namespaces are not permitted every test skips.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "zolve/base/async/runtime.hpp"
#include "zolve/service/linux/common/unique_fd.hpp"
#include "zolve/service/linux/network/dns_settings.hpp"
#include "zolve/service/linux/network/netlink_route_system.hpp"
#include "zolve/service/linux/network/network_ops.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/testing/facility.hpp"
#include "zolve/testing/file_text.hpp"
#include "zolve/testing/netns.hpp"
#include "zolve/testing/private_system_files.hpp"
#include "zolve/testing/shell.hpp"

namespace zolve::platform_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::HostRoute;
using platform::Ipv4Address;
using platform::SplitDefaultRoute;

// Documentation ranges only, and nothing is ever sent to them: lookups and
// route changes make no traffic.
constexpr Ipv4Address kRemote{{203, 0, 113, 5}};
constexpr Ipv4Address kGateway{{192, 0, 2, 1}};
constexpr Ipv4Address kLocal{{192, 0, 2, 2}};
constexpr Ipv4Address kHost{{198, 51, 100, 7}};

using ::zolve::testing::output_of;
using ::zolve::testing::sh;

// Not /sys/class/net: that shows the namespace sysfs was mounted in.
platform::InterfaceIndex index_of(const char* name) {
    return ::if_nametoindex(name);
}

// A TUN device that lives as long as its descriptor.
UniqueFd open_tun(const char* name) {
    UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        return fd;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd.get(), TUNSETIFF, &request) < 0) {
        fd.reset();
    }
    return fd;
}

// The namespace's veth link with an address and a default route, made once
// per process.
const std::string& link_problem() {
    static const std::string problem = []() -> std::string {
        if (!sh("ip link add zveth0 type veth peer name zveth1 && ip addr add 192.0.2.2/24 dev "
                "zveth0 && ip link set zveth1 up && ip link set zveth0 up && "
                "ip route add default via 192.0.2.1")) {
            return "a veth link in the namespace (iproute2 and the veth driver)";
        }
        return {};
    }();
    return problem;
}

class NetworkNetnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZOLVE_REQUIRE_NETNS();
        if (!link_problem().empty()) {
            ZOLVE_MISSING_FACILITY(link_problem());
        }
        auto runtime = async::Runtime::start({.worker_threads = 2, .blocking_threads = 4});
        ASSERT_TRUE(runtime) << runtime.error();
        runtime_ = std::move(*runtime);
        network_ = make_network_ops();
        link_ = index_of("zveth0");
        ASSERT_NE(link_, 0u);
    }

    template <typename T>
    T run(async::Awaitable<T> body) {
        return runtime_->block_on(std::move(body));
    }

    std::unique_ptr<async::Runtime> runtime_;
    std::shared_ptr<platform::NetworkOps> network_;
    platform::InterfaceIndex link_ = 0;
};

TEST_F(NetworkNetnsTest, BestRouteGivesInterfaceGatewayAndSource) {
    EXPECT_EQ(run(network_->best_route(kRemote)), (platform::BestRoute{link_, kGateway, kLocal}));
    // On the link itself there is no gateway.
    EXPECT_EQ(run(network_->best_route(Ipv4Address{{192, 0, 2, 9}})),
              (platform::BestRoute{link_, Ipv4Address{}, kLocal}));
}

TEST_F(NetworkNetnsTest, InterfaceAliasIsTheLinkName) {
    EXPECT_EQ(run(network_->interface_alias(link_)), "zveth0");
    EXPECT_EQ(run(network_->interface_alias(99999)).error(), "RTM_GETLINK failed: No such device");
}

TEST_F(NetworkNetnsTest, HostRouteIsAddedOnceAndDeletedOnce) {
    const HostRoute host{kHost, link_, kGateway};
    const std::string show = "ip -4 route show 198.51.100.7/32";
    EXPECT_EQ(run(network_->add_route(host)), platform::RouteAdded::ours);
    EXPECT_EQ(run(network_->add_route(host)), platform::RouteAdded::already_present);
    const std::string table = output_of(show);
    EXPECT_EQ(table, "198.51.100.7 via 192.0.2.1 dev zveth0 proto 201 metric 1 \n");
    for (int round = 0; round < 2; ++round) {
        const auto deleted = run(network_->delete_route(host));
        ASSERT_TRUE(deleted) << deleted.error();
    }
    EXPECT_EQ(output_of(show), "");
    // A gateway the kernel cannot reach is the kernel's error, named by operation.
    const auto refused =
        run(network_->add_route(HostRoute{kHost, link_, Ipv4Address{{198, 51, 100, 200}}}));
    EXPECT_EQ(refused.error(), "RTM_NEWROUTE failed: Network is unreachable");
}

TEST_F(NetworkNetnsTest, TunnelAdapterComesUpAndCarriesTheSplitRoutes) {
    const std::string split_routes = "ip -4 route show dev Zolve | grep -v /15";
    UniqueFd tun = open_tun("Zolve");
    ASSERT_TRUE(tun.valid()) << "cannot open a TUN device";
    EXPECT_EQ(run(network_->wait_for_adapter("Zolve", 300ms)).error(),
              "adapter Zolve did not come up within 0.3s");

    ASSERT_TRUE(sh("ip addr add 198.18.0.1/15 dev Zolve && ip link set Zolve up"));
    const auto tunnel = run(network_->wait_for_adapter("Zolve", 2s));
    ASSERT_TRUE(tunnel) << tunnel.error();
    EXPECT_EQ(*tunnel, index_of("Zolve"));
    EXPECT_FALSE(run(network_->wait_for_adapter("zolve", 300ms)));

    // Another route in place of one half is named, and not taken for ours.
    ASSERT_TRUE(sh("ip route add 128.0.0.0/1 via 192.0.2.1 dev zveth0 metric 1"));
    EXPECT_EQ(run(network_->add_route(SplitDefaultRoute{*tunnel})),
              fail("another route is in the way: 128.0.0.0/1 via 192.0.2.1 dev zveth0 metric 1"));
    EXPECT_EQ(output_of(split_routes), "");
    ASSERT_TRUE(sh("ip route del 128.0.0.0/1 via 192.0.2.1 dev zveth0 metric 1"));

    EXPECT_EQ(run(network_->add_route(SplitDefaultRoute{*tunnel})), platform::RouteAdded::ours);
    EXPECT_EQ(run(network_->add_route(SplitDefaultRoute{*tunnel})),
              platform::RouteAdded::already_present);
    EXPECT_EQ(output_of(split_routes),
              "0.0.0.0/1 proto 201 scope link metric 1 \n"
              "128.0.0.0/1 proto 201 scope link metric 1 \n");
    EXPECT_EQ(run(network_->best_route(kRemote)).error(),
              "the best route to 203.0.113.5 is through the Zolve tunnel (stale state)");
    // The server's host route wins over the split routes.
    ASSERT_TRUE(run(network_->add_route(HostRoute{kRemote, link_, kGateway})));
    EXPECT_EQ(run(network_->best_route(kRemote)), (platform::BestRoute{link_, kGateway, kLocal}));
    ASSERT_TRUE(run(network_->delete_route(HostRoute{kRemote, link_, kGateway})));

    ASSERT_TRUE(run(network_->delete_route(SplitDefaultRoute{*tunnel})));
    EXPECT_EQ(output_of(split_routes), "");
    // Closing the TUN takes its routes with it: deleting them again is no failure.
    ASSERT_TRUE(run(network_->add_route(SplitDefaultRoute{*tunnel})));
    tun.reset();
    const auto gone = run(network_->delete_route(SplitDefaultRoute{*tunnel}));
    EXPECT_TRUE(gone) << gone.error();
}

// A run killed while connected leaves its host route; the next start deletes
// it and nothing of anyone else's: not a row to the same destination, nor a
// static one of the same shape.
TEST_F(NetworkNetnsTest, TheNextStartDeletesOnlyTheRoutesAKilledRunLeft) {
    const std::string show = "ip -4 route show 198.51.100.7/32";
    // As a run that ended without taking its route back left it.
    ASSERT_TRUE(make_netlink_route_system()->add_route({kHost, 32, link_, kGateway, 1}));
    // The user's own routes: the same destination at another metric, and a
    // static one of the same shape elsewhere.
    ASSERT_TRUE(sh("ip route add 198.51.100.7/32 via 192.0.2.1 dev zveth0 metric 50"));
    ASSERT_TRUE(sh("ip route add 198.51.100.8/32 via 192.0.2.1 dev zveth0 proto static metric 1"));

    EXPECT_EQ(delete_routes_left_by_ended_run(), Result<std::size_t>(1));
    EXPECT_EQ(output_of(show), "198.51.100.7 via 192.0.2.1 dev zveth0 metric 50 \n");
    EXPECT_EQ(output_of("ip -4 route show 198.51.100.8/32"),
              "198.51.100.8 via 192.0.2.1 dev zveth0 proto static metric 1 \n");
    EXPECT_EQ(delete_routes_left_by_ended_run(), Result<std::size_t>(0));

    // Taking a route back on disconnect deletes only the row of ours: a row
    // the user made just like it stays.
    const HostRoute user_shaped{Ipv4Address{{198, 51, 100, 8}}, link_, kGateway};
    EXPECT_EQ(run(network_->add_route(user_shaped)), platform::RouteAdded::already_present);
    const auto deleted = run(network_->delete_route(user_shaped));
    EXPECT_TRUE(deleted) << deleted.error();
    EXPECT_NE(output_of("ip -4 route show 198.51.100.8/32"), "");

    ASSERT_TRUE(sh("ip route del 198.51.100.7/32 metric 50 && ip route del 198.51.100.8/32"));
}

TEST_F(NetworkNetnsTest, WaitForListenerConnectsToLoopback) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const platform::SocketAddress target{Ipv4Address{{127, 0, 0, 1}}, ntohs(address.sin_port)};

    // Bound but not listening: refused.
    EXPECT_EQ(run(network_->wait_for_listener(target, 300ms, 100ms)).error(),
              fmt::format("nothing listening on 127.0.0.1:{} after 0.3s", target.port));
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    const auto accepted = run(network_->wait_for_listener(target, 2s, 100ms));
    EXPECT_TRUE(accepted) << accepted.error();
}

using ::zolve::testing::text_of;

// In a child process with a mount namespace of its own: a scratch file bound
// over /etc/resolv.conf, an empty /run (so no systemd-resolved either) and an
// empty /var/lib for the kept original. A grandchild points the resolver at
// the tunnel's server and is killed; the next start's restore then puts the
// original back. The exit code says which check failed.
int killed_run_in_private_mounts(const std::string& scratch) {
    if (!::zolve::testing::enter_private_system_files(scratch) ||
        !::zolve::testing::system_files_are_private()) {
        return 10;
    }
    const pid_t run = ::fork();
    if (run == 0) {
        const auto set = make_system_dns_settings()->set_server(7, Ipv4Address{{8, 8, 8, 8}});
        if (!set) {
            std::fprintf(stderr, "set_server: %s\n", set.error().c_str());
            ::_exit(1);
        }
        ::raise(SIGKILL);
    }
    int status = 0;
    if (::waitpid(run, &status, 0) != run || !WIFSIGNALED(status)) {
        return 11;
    }
    if (!text_of("/etc/resolv.conf").ends_with("\nnameserver 8.8.8.8\n")) {
        return 12;
    }
    if (restore_dns_left_by_ended_run() != Result<bool>(true)) {
        return 13;
    }
    if (text_of("/etc/resolv.conf") != "nameserver 192.0.2.53\n") {
        return 14;
    }
    return restore_dns_left_by_ended_run() == Result<bool>(false) ? 0 : 15;
}

TEST(ResolverFileNetns, AKilledRunLeavesTheOriginalForTheNextStart) {
    ZOLVE_REQUIRE_NETNS();
    const std::string machine_before = text_of("/etc/resolv.conf");
    const bool machine_had_kept_folder = fs::exists("/var/lib/zolve");
    const std::string scratch =
        fs::path(::testing::TempDir()) / ("resolv.conf-" + std::to_string(::getpid()));
    std::ofstream(scratch) << "nameserver 192.0.2.53\n";
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(killed_run_in_private_mounts(scratch));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::remove(scratch);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10) {
        ZOLVE_MISSING_FACILITY("a mount namespace of its own (root)");
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text_of("/etc/resolv.conf"), machine_before);
    EXPECT_EQ(fs::exists("/var/lib/zolve"), machine_had_kept_folder)
        << "the run kept its original in the machine's /var/lib";
}

}  // namespace
}  // namespace zolve::platform_linux
