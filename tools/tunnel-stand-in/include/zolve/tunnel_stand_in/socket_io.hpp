#pragma once

// Non-blocking socket calls bounded by a deadline, for the SOCKS5 exchanges.
// Sockets are made on the calling thread, so in its network namespace: the
// stand-in makes every socket toward the SOCKS server on a thread that never
// left the namespace it was started in.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "zolve/base/result.hpp"
#include "zolve/service/linux/common/unique_fd.hpp"
#include "zolve/tunnel_stand_in/endpoint.hpp"

namespace zolve::tunnel_stand_in {

using platform_linux::UniqueFd;
using Deadline = std::chrono::steady_clock::time_point;

sockaddr_in to_sockaddr(const Endpoint& endpoint);
Endpoint from_sockaddr(const sockaddr_in& address);

// "<call> failed: <system message>" for the current errno.
std::string system_failure(std::string_view call);

// A non-blocking TCP (SOCK_STREAM) or UDP (SOCK_DGRAM) socket connected to
// `peer`.
Result<UniqueFd> connect_socket(int type, const Endpoint& peer, Deadline deadline);

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, Deadline deadline);

// Exactly `into.size()` bytes; the peer closing first is an error.
Result<void> read_exact(int fd, std::span<std::uint8_t> into, Deadline deadline);

// Closes a TCP socket with a reset instead of an orderly close.
void close_with_reset(UniqueFd& socket);

}  // namespace zolve::tunnel_stand_in
