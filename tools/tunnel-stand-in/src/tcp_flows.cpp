/*
 * Tracks each TCP flow from its first SYN until the relay for it closes, under one mutex so that
 * the adapter, connect and accept threads can share the table. A new flow holds a copy of its SYN;
 * on_connected marks it ready, stores its SOCKS socket and hands the SYN back; claim gives that
 * socket out once; on_closed then erases the flow, while on_failed erases a flow in any state.
 * Ready flows that are never claimed are swept only when a new SYN arrives.
 */
#include "zolve/tunnel_stand_in/tcp_flows.hpp"

#include <utility>

namespace zolve::tunnel_stand_in {

TcpFlows::TcpFlows(std::size_t capacity, Clock::duration unclaimed_lifetime)
    : capacity_(capacity), unclaimed_lifetime_(unclaimed_lifetime) {}

SynAction TcpFlows::on_syn(const FlowKey& key, std::span<const std::uint8_t> syn,
                           Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto found = flows_.find(key);
    if (found != flows_.end()) {
        // A repeated SYN is dropped while its SOCKS connect is still running, and is passed on
        // once the flow is ready or claimed.
        return found->second.state == State::kConnecting ? SynAction::kDrop : SynAction::kForward;
    }
    // The sweep runs before the capacity check, so stale ready flows free room for the new one.
    drop_unclaimed_locked(now);
    // A refused SYN leaves no entry behind.
    if (flows_.size() >= capacity_) {
        return SynAction::kRefuse;
    }
    Flow flow;
    flow.held_syn.assign(syn.begin(), syn.end());
    flows_.emplace(key, std::move(flow));
    return SynAction::kConnect;
}

std::vector<std::uint8_t> TcpFlows::on_connected(const FlowKey& key, UniqueFd socks,
                                                 Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto found = flows_.find(key);
    if (found == flows_.end()) {
        return {};
    }
    Flow& flow = found->second;
    flow.state = State::kReady;
    flow.socks = std::move(socks);
    flow.ready_at = now;
    return std::move(flow.held_syn);
}

std::vector<std::uint8_t> TcpFlows::on_failed(const FlowKey& key) {
    std::lock_guard lock(mutex_);
    const auto found = flows_.find(key);
    if (found == flows_.end()) {
        return {};
    }
    std::vector<std::uint8_t> syn = std::move(found->second.held_syn);
    flows_.erase(found);
    return syn;
}

std::optional<UniqueFd> TcpFlows::claim(const FlowKey& key) {
    std::lock_guard lock(mutex_);
    const auto found = flows_.find(key);
    if (found == flows_.end() || found->second.state != State::kReady) {
        return std::nullopt;
    }
    found->second.state = State::kClaimed;
    // The socket moves out, so a second claim sees kClaimed and gets nullopt.
    return std::move(found->second.socks);
}

void TcpFlows::on_closed(const FlowKey& key) {
    std::lock_guard lock(mutex_);
    const auto found = flows_.find(key);
    // Only a claimed flow is erased; a connecting or ready one stays.
    if (found != flows_.end() && found->second.state == State::kClaimed) {
        flows_.erase(found);
    }
}

std::size_t TcpFlows::size() const {
    std::lock_guard lock(mutex_);
    return flows_.size();
}

void TcpFlows::drop_unclaimed_locked(Clock::time_point now) {
    std::erase_if(flows_, [&](const auto& entry) {
        const Flow& flow = entry.second;
        // With a 30 s lifetime, a flow that became ready at t=0 is swept by the first SYN at or
        // after t=30 s.
        return flow.state == State::kReady && now - flow.ready_at >= unclaimed_lifetime_;
    });
}

}  // namespace zolve::tunnel_stand_in
