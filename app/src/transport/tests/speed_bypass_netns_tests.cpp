// The path around the tunnel, proved on real links. This binary's namespace
// is the client's: a "physical" veth (default route) and a "tunnel" veth
// carrying the VPN's split routes 0/1 and 128/1, both leading to a server
// namespace of its own where the speed-test server listens once per link
// (each socket bound to its device) and records the link every request
// arrived over and its source address.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "speed_test_fixture.hpp"
#include "zolve/transport/speed_test.hpp"

namespace zolve::transport {
namespace {

using namespace zolve::transport::testing;
using protocol::VpnStatus;

constexpr text::Ipv4Address kPhysicalAddress{{10, 201, 1, 2}};
constexpr const char* kTunnelAddress = "10.201.2.2";
constexpr const char* kServerAddress = "10.201.9.1";

int run(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str());
}

class SpeedBypassTest : public SpeedServersTest {
  protected:
    SpeedBypassTest() : SpeedServersTest({2, 2}) {}

    static void SetUpTestSuite() {
        if (!zolve::testing::in_private_netns()) {
            return;
        }
        // Unique per run, as other runs may build the same links at once.
        const std::string id = std::to_string(getpid() % 100000);
        physical_ = "zcp" + id;
        tunnel_ = "zct" + id;
        const std::string server_physical = "zsp" + id;
        const std::string server_tunnel = "zst" + id;
        auto servers = SpeedServers::start(
            kServerAddress, {"/usr/bin/unshare", "-n", "--"},
            {"--devices", fmt::format("physical={},tunnel={}", server_physical, server_tunnel)});
        if (!servers) {
            setup_error_ = servers.error();
            return;
        }
        const std::string rp_off =
            "for f in /proc/sys/net/ipv4/conf/*/rp_filter; do echo 0 > $f; done";
        const std::string client = fmt::format(
            "set -e; ip link add {0} type veth peer name {2}; ip link add {1} type veth peer "
            "name {3}; ip link set {2} netns {4}; ip link set {3} netns {4};"
            "ip addr add 10.201.1.2/24 dev {0}; ip addr add 10.201.2.2/24 dev {1};"
            "ip link set {0} up; ip link set {1} up;"
            "ip route add default via 10.201.1.1 dev {0};"
            "ip route add 0.0.0.0/1 via 10.201.2.1 dev {1};"
            "ip route add 128.0.0.0/1 via 10.201.2.1 dev {1}; {5}",
            physical_, tunnel_, server_physical, server_tunnel, servers->speed_server_pid, rp_off);
        const std::string server = fmt::format(
            "nsenter --net=/proc/{0}/ns/net sh -c 'set -e; ip link set lo up;"
            "ip addr add {1}/32 dev lo; ip addr add 10.201.1.1/24 dev {2};"
            "ip addr add 10.201.2.1/24 dev {3}; ip link set {2} up; ip link set {3} up; {4}'",
            servers->speed_server_pid, kServerAddress, server_physical, server_tunnel, rp_off);
        if (run(client) != 0 || run(server) != 0) {
            setup_error_ = "the links could not be built";
            return;
        }
        keep_ready(std::move(servers));
    }

    // One download probe through clients made with `options`; the request as
    // the server saw it.
    nlohmann::json probe_seen(const SpeedTestClients& clients, bool bypass) {
        script("");
        auto result = runtime_->block_on(speed_probe(
            clients, backend_, {servers_->url("/__down?bytes=100000"), 0, 10000, bypass}));
        EXPECT_TRUE(result && *result) << (result ? "null" : result.error());
        auto seen = requests();
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? nlohmann::json::object() : seen[0];
    }

    SpeedTestClients clients(SpeedTestClientsOptions options = {}) {
        options.build = builder_;
        options.diagnostics = &log_;
        return SpeedTestClients(resolver_, std::move(options));
    }

    static inline std::string physical_;
    static inline std::string tunnel_;
};

TEST_F(SpeedBypassTest, BypassLeavesByThePhysicalLinkAndTheTunnelPathByTheTunnel) {
    backend_->set(VpnStatus::Connected, kPhysicalAddress);
    EXPECT_EQ(device_holding(kPhysicalAddress), physical_);
    const SpeedTestClients both = clients();

    const nlohmann::json around = probe_seen(both, true);
    EXPECT_EQ(around["link"], "physical");
    EXPECT_EQ(around["peer"], kPhysicalAddress.to_string());

    const nlohmann::json through = probe_seen(both, false);
    EXPECT_EQ(through["link"], "tunnel");
    EXPECT_EQ(through["peer"], kTunnelAddress);
    EXPECT_EQ(log_.str(), "");
}

TEST_F(SpeedBypassTest, AnAddressAloneStillEntersTheTunnel) {
    // The fault the device binding mends: bound by its source address only,
    // the request follows the split routes into the tunnel.
    backend_->set(VpnStatus::Connected, kPhysicalAddress);
    SpeedTestClientsOptions address_only;
    address_only.device_of = [](const text::Ipv4Address&) {
        return std::optional<std::string>();
    };
    const nlohmann::json seen = probe_seen(clients(std::move(address_only)), true);
    EXPECT_EQ(seen["link"], "tunnel");
    EXPECT_EQ(seen["peer"], kPhysicalAddress.to_string());
    EXPECT_NE(log_.str().find("no network device holds 10.201.1.2"), std::string::npos);
}

TEST_F(SpeedBypassTest, WithoutAPhysicalAddressTheBypassClientIsUnbound) {
    backend_->set(VpnStatus::Connected, std::nullopt);
    const nlohmann::json seen = probe_seen(clients(), true);
    EXPECT_EQ(seen["link"], "tunnel");
    EXPECT_EQ(seen["peer"], kTunnelAddress);
}

}  // namespace
}  // namespace zolve::transport
