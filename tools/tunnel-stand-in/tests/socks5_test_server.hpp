#pragma once

// A SOCKS5 server of the tests, on loopback, written apart from the
// stand-in's client so that the two check each other. Every CONNECT, whatever
// it names, is carried to one TCP target, and every relayed datagram to one
// UDP target, whose answers come back as if from the destination asked for.
// The server records each destination asked. Echo servers serve as targets.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zolve/service/linux/common/unique_fd.hpp"

namespace zolve::tunnel_stand_in::testing {

using platform_linux::UniqueFd;

// Threads and sockets that end together when the owner goes.
class ServerThreads {
  public:
    ServerThreads() = default;
    ServerThreads(const ServerThreads&) = delete;
    ServerThreads& operator=(const ServerThreads&) = delete;
    ~ServerThreads();

    bool stopping() const { return stopping_.load(); }
    void spawn(std::function<void()> work);

  private:
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// A TCP server on 127.0.0.1 that echoes each connection until the client's
// end of stream, then closes.
class TcpEchoServer {
  public:
    TcpEchoServer();
    std::uint16_t port() const { return port_; }

  private:
    std::uint16_t port_ = 0;  // before the socket, which sets it
    UniqueFd listener_;
    ServerThreads threads_;
};

// A UDP server on 127.0.0.1 that answers each datagram with "echo:" and it.
class UdpEchoServer {
  public:
    UdpEchoServer();
    std::uint16_t port() const { return port_; }

  private:
    std::uint16_t port_ = 0;  // before the socket, which sets it
    UniqueFd socket_;
    ServerThreads threads_;
};

class Socks5TestServer {
  public:
    Socks5TestServer(std::uint16_t tcp_target_port, std::uint16_t udp_target_port);
    std::uint16_t port() const { return port_; }

    // CONNECTs to this "a.b.c.d:port" get reply 5 (connection refused).
    void refuse(std::string destination);

    std::vector<std::string> tcp_destinations() const;
    std::vector<std::string> udp_destinations() const;

  private:
    void serve(UniqueFd client);
    void serve_connect(UniqueFd client, const std::string& destination);
    void serve_udp_associate(UniqueFd client);

    const std::uint16_t tcp_target_port_;
    const std::uint16_t udp_target_port_;
    std::uint16_t port_ = 0;  // before the socket, which sets it
    UniqueFd listener_;
    mutable std::mutex mutex_;
    std::vector<std::string> refused_;
    std::vector<std::string> tcp_destinations_;
    std::vector<std::string> udp_destinations_;
    ServerThreads threads_;  // last: its threads end before the fields above go
};

}  // namespace zolve::tunnel_stand_in::testing
