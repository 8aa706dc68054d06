// The real ping and probe inside this test's own network namespace (see
// netns_main.cpp): loopback, a veth pair that swallows everything, and a veth
// pair whose far end sits in a second namespace with a tiny HTTP server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "fake_route_lookup.hpp"
#include "zolve/base/async/blocking.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/service/linux/network/network_ops.hpp"
#include "zolve/service/linux/probes/http_head_probe.hpp"
#include "zolve/service/linux/probes/icmp_pinger.hpp"
#include "zolve/testing/facility.hpp"
#include "zolve/testing/netns.hpp"

namespace zolve::platform_linux {
namespace {

using namespace std::chrono_literals;
using platform::Ipv4Address;
using platform::SocketAddress;
using testing_support::FakeRouteLookup;

const Ipv4Address kLoopback{{127, 0, 0, 1}};
const Ipv4Address kDropLocal{{10, 77, 0, 1}};    // on zdrop0, which drops all
const Ipv4Address kDropRemote{{10, 77, 0, 2}};   // "behind" zdrop0: never answers
const Ipv4Address kTunnelLocal{{10, 78, 0, 1}};  // on ztun0, the near end of the veth
const Ipv4Address kServer{{10, 78, 0, 2}};       // the far end, in the server namespace
constexpr std::uint16_t kAnsweringPort = 80;
constexpr std::uint16_t kClosingPort = 8080;
constexpr std::uint16_t kRefusingPort = 81;

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

int listen_on(Ipv4Address address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address.to_u32());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(fd, 16) != 0) {
        std::_Exit(3);
    }
    return fd;
}

// The request of a client, up to its blank line.
std::string read_request(int client) {
    std::string request;
    char chunk[512];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd wait{client, POLLIN, 0};
        if (::poll(&wait, 1, 2000) <= 0) {
            break;
        }
        const ssize_t got = ::read(client, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        request.append(chunk, static_cast<std::size_t>(got));
    }
    return request;
}

// Answers only the probe's exact request; the other port reads the request
// and closes without a word.
[[noreturn]] void serve(int answering, int closing) {
    for (;;) {
        pollfd fds[2] = {{answering, POLLIN, 0}, {closing, POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0) {
            continue;
        }
        for (const pollfd& listener : fds) {
            if ((listener.revents & POLLIN) == 0) {
                continue;
            }
            const int client = ::accept(listener.fd, nullptr, nullptr);
            const std::string request = read_request(client);
            if (listener.fd == answering && request == kProbeRequest) {
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                (void)!::write(client, answer.data(), answer.size());
            }
            ::close(client);
        }
    }
}

class ProbeNetns : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!zolve::testing::in_private_netns()) {
            return;
        }
        // zdrop0's far end has no address and the neighbour entry names a
        // MAC nobody has: whatever goes to 10.77.0.2 is dropped unanswered.
        ready_ =
            run("ip link add zdrop0 type veth peer name zdrop1 && "
                "ip addr add 10.77.0.1/24 dev zdrop0 && ip link set zdrop1 up && "
                "ip link set zdrop0 up && "
                "ip neigh replace 10.77.0.2 lladdr 02:00:00:00:00:99 dev zdrop0 nud permanent && "
                "ip link add ztun0 type veth peer name zpeer0 && "
                "ip addr add 10.78.0.1/24 dev ztun0 && ip link set ztun0 up") &&
            start_server();
    }

    static void TearDownTestSuite() {
        if (server_pid_ > 0) {
            ::kill(server_pid_, SIGKILL);
            ::waitpid(server_pid_, nullptr, 0);
            server_pid_ = -1;
        }
    }

    // Forks the server into a namespace of its own (before any runtime thread
    // exists) and moves the veth's far end there.
    static bool start_server() {
        int to_child[2];
        int to_parent[2];
        if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0) {
            return false;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            char step = 0;
            if (::unshare(CLONE_NEWNET) != 0 || ::write(to_parent[1], "n", 1) != 1 ||
                ::read(to_child[0], &step, 1) != 1) {
                std::_Exit(2);
            }
            const int answering = listen_on(kServer, kAnsweringPort);
            const int closing = listen_on(kServer, kClosingPort);
            (void)!::write(to_parent[1], "l", 1);
            serve(answering, closing);
        }
        server_pid_ = pid;
        char step = 0;
        if (pid < 0 || ::read(to_parent[0], &step, 1) != 1) {
            return false;
        }
        const std::string in_server = "nsenter -t " + std::to_string(pid) + " -n ";
        const bool moved = run("ip link set zpeer0 netns " + std::to_string(pid)) &&
                           run(in_server +
                               "sh -c 'ip link set lo up && ip addr add 10.78.0.2/24 dev zpeer0 && "
                               "ip link set zpeer0 up'");
        return moved && ::write(to_child[1], "g", 1) == 1 && ::read(to_parent[0], &step, 1) == 1 &&
               step == 'l';
    }

    void SetUp() override {
        // These tests send ICMP and TCP to links they make.
        ZOLVE_REQUIRE_NETNS();
        if (!ready_) {
            ZOLVE_MISSING_FACILITY("veth links (root in the namespace and the veth driver)");
        }
    }

    static platform::InterfaceIndex device(const char* name) { return ::if_nametoindex(name); }

    static inline bool ready_ = false;
    static inline pid_t server_pid_ = -1;
};

// Both kinds of ICMP socket: raw ones while the namespace allows no datagram
// ICMP sockets (its default), datagram ones once root's group may open them.
TEST_F(ProbeNetns, PingMeasuresAnsweredEchoesAndGivesNoneForSilence) {
    for (const char* groups : {"1 0", "0 0"}) {
        SCOPED_TRACE(std::string("ping_group_range ") + groups);
        ASSERT_TRUE(run(std::string("sysctl -q -w net.ipv4.ping_group_range='") + groups + "'"));
        async::TestRuntime runtime;
        auto network = std::make_shared<FakeRouteLookup>(
            platform::BestRoute{device("lo"), Ipv4Address{}, kLoopback});
        IcmpPinger pinger(network);

        const auto given_source = runtime.block_on(pinger.ping("127.0.0.1", 2s, kLoopback));
        ASSERT_TRUE(given_source.has_value());
        EXPECT_GE(*given_source, 0.0);

        const auto routed = runtime.block_on(pinger.ping("127.0.0.1", 2s, std::nullopt));
        EXPECT_TRUE(routed.has_value());
        EXPECT_EQ(network->best_route_calls(), 1);

        const auto across_veth = runtime.block_on(pinger.ping("10.78.0.2", 2s, kTunnelLocal));
        EXPECT_TRUE(across_veth.has_value());

        // zdrop0 drops the request: the wait runs out.
        const auto silent = runtime.block_on(pinger.ping("10.77.0.2", 200ms, kDropLocal));
        EXPECT_FALSE(silent.has_value());
    }
}

// A ping storm beside the steps of a connect, on the real adapters: with the
// runtime's blocking pool down to one thread, sixty-four pings wait for
// replies that never come, and meanwhile route lookups over netlink and a
// blocking call all finish, before the first ping gives up.
TEST_F(ProbeNetns, APingStormNeitherHoldsThreadsNorDelaysRouteLookups) {
    auto started = async::Runtime::start({.worker_threads = 2, .blocking_threads = 1});
    ASSERT_TRUE(started.has_value());
    auto& runtime = **started;
    auto network = make_network_ops();
    IcmpPinger pinger(network);
    std::vector<async::TaskHandle<std::optional<double>>> storm;
    for (int i = 0; i < 64; ++i) {
        storm.push_back(runtime.spawn(pinger.ping("10.77.0.2", 3s, kDropLocal)));
    }
    for (int i = 0; i < 20; ++i) {
        const auto route = runtime.block_on(network->best_route(kDropRemote));
        ASSERT_TRUE(route.has_value()) << route.error();
        EXPECT_EQ(route->interface_index, device("zdrop0"));
    }
    struct Nothing {
        void operator()() const {}
    };
    runtime.block_on(async::spawn_blocking(Nothing{}));
    std::size_t ended = 0;
    for (const auto& ping : storm) {
        ended += ping.is_finished() ? 1u : 0u;
    }
    EXPECT_EQ(ended, 0u) << "the route lookups waited for pings to end";
    for (auto& ping : storm) {
        const auto latency = ping.join_blocking();
        ASSERT_TRUE(latency.has_value());
        EXPECT_FALSE(latency->has_value());
    }
}

TEST_F(ProbeNetns, ProbeIsTrueOnlyWhenATargetAnswersThroughTheTunnelDevice) {
    auto runtime = async::Runtime::start({2, 2});
    ASSERT_TRUE(runtime.has_value());
    const SocketAddress refusing{kServer, kRefusingPort};
    const SocketAddress answering{kServer, kAnsweringPort};
    const SocketAddress closing{kServer, kClosingPort};
    const SocketAddress silent{kDropRemote, kAnsweringPort};
    struct Case {
        const char* name;
        Ipv4Address source;
        const char* device;
        std::vector<SocketAddress> targets;
        bool answered;
    };
    const std::vector<Case> cases{
        {"refused, then answered", kTunnelLocal, "ztun0", {refusing, answering}, true},
        {"tunnel address not assigned",
         Ipv4Address{{10, 79, 0, 1}},
         "ztun0",
         {answering, answering},
         false},
        {"closed without an answer", kTunnelLocal, "ztun0", {closing}, false},
        {"bound to another device", kTunnelLocal, "zdrop0", {answering}, false},
        {"no target ever answers", kTunnelLocal, "ztun0", {silent, silent}, false},
    };
    for (const Case& c : cases) {
        HttpHeadProbe probe(time::real_time(), {c.source, c.targets, std::string(kProbeRequest)});
        const bool answered = (*runtime)->block_on(probe.probe(device(c.device), 300ms));
        EXPECT_EQ(answered, c.answered) << c.name;
    }
}

TEST_F(ProbeNetns, ATargetThatGivesNoAnswerSaysWhy) {
    auto runtime = async::Runtime::start({2, 2});
    ASSERT_TRUE(runtime.has_value());
    struct Case {
        Ipv4Address source;
        platform::InterfaceIndex device;
        std::uint16_t port;
        std::string reason;
    };
    const std::vector<Case> cases{
        {kTunnelLocal, device("ztun0"), kRefusingPort, "connect failed: Connection refused"},
        {Ipv4Address{{10, 79, 0, 1}}, device("ztun0"), kAnsweringPort,
         "bind failed: Cannot assign requested address"},
        {kTunnelLocal, device("ztun0"), kClosingPort,
         "recv failed: the connection was closed without an answer"},
        {kTunnelLocal, 999'999, kAnsweringPort,
         // The system takes any index and refuses it at the connect.
         "connect failed: No such device"},
    };
    for (const Case& c : cases) {
        HttpHeadProbe probe(time::real_time(), {c.source, {}, std::string(kProbeRequest)});
        const Result<void> outcome =
            (*runtime)->block_on(probe.try_target(c.device, {kServer, c.port}));
        ASSERT_FALSE(outcome.has_value()) << c.reason;
        EXPECT_EQ(outcome.error(), c.reason);
    }
    HttpHeadProbe probe(time::real_time(), {kTunnelLocal, {}, std::string(kProbeRequest)});
    EXPECT_TRUE((*runtime)->block_on(probe.try_target(device("ztun0"), {kServer, kAnsweringPort})));
}

}  // namespace
}  // namespace zolve::platform_linux
