/*
 * Drives TcpFlows directly through the life of a flow, keyed by source and destination. A first
 * SYN asks for a SOCKS5 connection, and repeats are dropped while that connection is made.
 * on_connected gives back the held SYN, claim hands over the descriptor once, and on_closed or
 * on_failed forgets the flow. Time is passed in from a zero time point, so expiry is tested
 * without waiting.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "zolve/tunnel_stand_in/tcp_flows.hpp"

namespace zolve::tunnel_stand_in {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The two flows differ only in source port, and that is enough to make them separate keys.
const FlowKey kFlow{{{{198, 18, 0, 1}}, 40000}, {{{203, 0, 113, 7}}, 443}};
const FlowKey kOther{{{{198, 18, 0, 1}}, 40001}, {{{203, 0, 113, 7}}, 443}};
const Bytes kSyn{1, 2, 3};
const TcpFlows::Clock::time_point kStart{};

// A descriptor whose closing the test can see.
struct OpenSocket {
    // A real descriptor, so the one that claim returns can be compared by number.
    UniqueFd fd{::socket(AF_INET, SOCK_DGRAM, 0)};
};

TEST(TcpFlows, ASynIsHeldUntilTheSocksSideIsMadeAndClaimedOnce) {
    TcpFlows flows(8, 30s);
    // The held SYN's bytes are the first ones; the later SYN with other bytes does not replace
    // them.
    EXPECT_EQ(flows.on_syn(kFlow, kSyn, kStart), SynAction::kConnect);
    EXPECT_EQ(flows.on_syn(kFlow, Bytes{9}, kStart + 1s), SynAction::kDrop);
    EXPECT_FALSE(flows.claim(kFlow));  // not connected yet

    OpenSocket socks;
    const int raw = socks.fd.get();
    EXPECT_EQ(flows.on_connected(kFlow, std::move(socks.fd), kStart + 2s), kSyn);
    EXPECT_EQ(flows.on_syn(kFlow, kSyn, kStart + 3s), SynAction::kForward);
    auto claimed = flows.claim(kFlow);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->get(), raw);
    EXPECT_FALSE(flows.claim(kFlow));
    EXPECT_EQ(flows.on_syn(kFlow, kSyn, kStart + 4s), SynAction::kForward);

    flows.on_closed(kFlow);
    EXPECT_EQ(flows.size(), 0u);
    // The same ports again are a new connection.
    EXPECT_EQ(flows.on_syn(kFlow, kSyn, kStart + 5s), SynAction::kConnect);
}

TEST(TcpFlows, AFailedSocksSideGivesBackTheSynAndForgetsTheFlow) {
    TcpFlows flows(8, 30s);
    ASSERT_EQ(flows.on_syn(kFlow, kSyn, kStart), SynAction::kConnect);
    EXPECT_EQ(flows.on_failed(kFlow), kSyn);
    EXPECT_EQ(flows.size(), 0u);
    EXPECT_FALSE(flows.claim(kFlow));
    EXPECT_EQ(flows.on_syn(kFlow, kSyn, kStart + 1s), SynAction::kConnect);
}

TEST(TcpFlows, CapacityRefusesAndUnclaimedConnectionsExpire) {
    TcpFlows flows(1, 30s);
    ASSERT_EQ(flows.on_syn(kFlow, kSyn, kStart), SynAction::kConnect);
    EXPECT_EQ(flows.on_syn(kOther, kSyn, kStart), SynAction::kRefuse);
    OpenSocket socks;
    flows.on_connected(kFlow, std::move(socks.fd), kStart + 1s);
    // Still refused 30 s after start, but the place is freed one second later, at 31 s.
    EXPECT_EQ(flows.on_syn(kOther, kSyn, kStart + 30s), SynAction::kRefuse);
    // The first client never completed its handshake: its place is freed.
    EXPECT_EQ(flows.on_syn(kOther, kSyn, kStart + 31s), SynAction::kConnect);
    EXPECT_FALSE(flows.claim(kFlow));
    // A connecting or claimed flow never expires.
    EXPECT_EQ(flows.on_syn(kFlow, kSyn, kStart + 3600s), SynAction::kRefuse);
}

TEST(TcpFlows, CloseOfAnUnclaimedFlowKeepsIt) {
    TcpFlows flows(8, 30s);
    ASSERT_EQ(flows.on_syn(kFlow, kSyn, kStart), SynAction::kConnect);
    flows.on_closed(kFlow);
    // Closed before it connected, the flow is still there, so a repeated SYN is dropped.
    EXPECT_EQ(flows.on_syn(kFlow, kSyn, kStart), SynAction::kDrop);
}

}  // namespace
}  // namespace zolve::tunnel_stand_in
