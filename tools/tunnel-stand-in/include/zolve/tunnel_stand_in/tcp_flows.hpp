#pragma once

// The TCP connections of the adapter, from the first SYN until the relay of
// their bytes ends. A SYN is held back until the SOCKS server has connected
// to its destination, and only then let through to the private stack, which
// answers it; a SOCKS failure is answered with a reset. So the client's
// connect succeeds only when the far side was reached: the stand-in never
// completes a handshake on its own. Safe to use from several threads.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "zolve/service/linux/common/unique_fd.hpp"
#include "zolve/tunnel_stand_in/endpoint.hpp"

namespace zolve::tunnel_stand_in {

using platform_linux::UniqueFd;

struct FlowKey {
    Endpoint client;
    Endpoint destination;

    friend bool operator==(const FlowKey&, const FlowKey&) = default;
};

struct FlowKeyHash {
    std::size_t operator()(const FlowKey& key) const {
        const EndpointHash hash;
        return hash(key.client) * 31 + hash(key.destination);
    }
};

enum class SynAction {
    kConnect,  // a new connection: open its SOCKS connection, the SYN is held
    kDrop,     // a repeated SYN while the SOCKS connection is being made
    kForward,  // a repeated SYN of a connection the far side accepted
    kRefuse,   // too many connections at once: answer with a reset
};

class TcpFlows {
  public:
    using Clock = std::chrono::steady_clock;

    // `capacity` connections at most; a SOCKS connection whose client never
    // completes its handshake is dropped `unclaimed_lifetime` after it was made.
    TcpFlows(std::size_t capacity, Clock::duration unclaimed_lifetime);

    SynAction on_syn(const FlowKey& key, std::span<const std::uint8_t> syn, Clock::time_point now);

    // The SOCKS connection is made: the held SYN, to let through now.
    std::vector<std::uint8_t> on_connected(const FlowKey& key, UniqueFd socks,
                                           Clock::time_point now);

    // The SOCKS connection failed: the held SYN, to answer with a reset.
    std::vector<std::uint8_t> on_failed(const FlowKey& key);

    // The private stack accepted the connection: its SOCKS connection, once.
    std::optional<UniqueFd> claim(const FlowKey& key);

    // The relay of a claimed connection ended.
    void on_closed(const FlowKey& key);

    std::size_t size() const;

  private:
    enum class State { kConnecting, kReady, kClaimed };
    struct Flow {
        State state = State::kConnecting;
        std::vector<std::uint8_t> held_syn;
        UniqueFd socks;
        Clock::time_point ready_at;
    };

    void drop_unclaimed_locked(Clock::time_point now);

    const std::size_t capacity_;
    const Clock::duration unclaimed_lifetime_;
    mutable std::mutex mutex_;
    std::unordered_map<FlowKey, Flow, FlowKeyHash> flows_;
};

}  // namespace zolve::tunnel_stand_in
