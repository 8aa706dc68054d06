/*
 * Implements the loopback servers the tests run against: TCP and UDP echo servers and a SOCKS5
 * server that sends every CONNECT and every relayed datagram to fixed loopback targets. Each
 * server binds to port 0, keeps the port the kernel gave it, and does all its work on threads
 * owned by a ServerThreads member. Blocking reads wait through readable(), which polls in 50 ms
 * slices and gives up once the owner's destructor sets stopping, so those threads end before they
 * are joined. The SOCKS5 server records each destination under its mutex so the tests can read
 * them afterwards.
 */
#include "socks5_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

namespace zolve::tunnel_stand_in::testing {

namespace {

// Length of every poll slice; it bounds how long a waiting thread takes to notice stopping.
constexpr int kPollMs = 50;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads it back into port.
// Any failure throws, so the constructor that calls it fails as well.
UniqueFd bound_socket(int type, std::uint16_t& port) {
    UniqueFd socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (!socket.valid() ||
        ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && ::listen(socket.get(), 64) != 0) ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot open a test server socket");
    }
    port = ntohs(address.sin_port);
    return socket;
}

// Waits for `fd` to be readable; false when the owner stops first.
bool readable(int fd, const ServerThreads& threads) {
    // A poll that times out or is interrupted just loops, so only stopping ends the wait without
    // an event. A hangup also counts as readable, and the caller's recv then sees the end.
    while (!threads.stopping()) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, kPollMs) > 0) {
            return true;
        }
    }
    return false;
}

// Reads exactly size bytes over as many recv calls as needed. An orderly close (recv returns 0) or
// an error before then gives false.
bool read_exact(int fd, std::uint8_t* into, std::size_t size, const ServerThreads& threads) {
    while (size > 0) {
        if (!readable(fd, threads)) {
            return false;
        }
        const ssize_t got = ::recv(fd, into, size, 0);
        if (got <= 0) {
            return false;
        }
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Sends until every byte is out. MSG_NOSIGNAL turns a closed peer into a failed send instead of
// SIGPIPE. Unlike the reads, it does not check stopping.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Accepts connections until stopping and serves each on its own thread. The UniqueFd is put in a
// shared_ptr because std::function needs a copyable callable; the thread then moves the descriptor
// out to serve.
template <typename Serve>
void accept_loop(int listener, ServerThreads& threads, Serve serve) {
    while (readable(listener, threads)) {
        UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.valid()) {
            auto shared = std::make_shared<UniqueFd>(std::move(client));
            threads.spawn([serve, shared] { serve(std::move(*shared)); });
        }
    }
}

std::string endpoint_text(const std::uint8_t* address, const std::uint8_t* port) {
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
           std::to_string(address[2]) + "." + std::to_string(address[3]) + ":" +
           std::to_string((port[0] << 8) | port[1]);
}

// Both ways until either side ends or fails.
void splice(int a, int b, const ServerThreads& threads) {
    // A side that has closed is polled as -1, which poll ignores, so the other direction keeps
    // flowing after a half-close.
    std::array<std::uint8_t, 16384> buffer{};
    bool a_open = true;
    bool b_open = true;
    while ((a_open || b_open) && !threads.stopping()) {
        std::array<pollfd, 2> entries{{{a_open ? a : -1, POLLIN, 0}, {b_open ? b : -1, POLLIN, 0}}};
        if (::poll(entries.data(), 2, kPollMs) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (entries[static_cast<std::size_t>(i)].revents == 0) {
                continue;
            }
            const int from = i == 0 ? a : b;
            const int to = i == 0 ? b : a;
            const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
            if (got < 0) {
                return;
            }
            // End of stream from one side is passed on as SHUT_WR to the other, so a peer waiting
            // for EOF sees it while its replies can still flow back.
            if (got == 0) {
                ::shutdown(to, SHUT_WR);
                (i == 0 ? a_open : b_open) = false;
            } else if (!write_all(to, buffer.data(), static_cast<std::size_t>(got))) {
                return;
            }
        }
    }
}

}  // namespace

// Setting stopping first makes threads blocked in readable() return within one poll slice, before
// they are joined.
ServerThreads::~ServerThreads() {
    stopping_ = true;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out so they are joined without holding mutex_, which leaves spawn
        // free for threads that are still accepting.
        threads = std::move(threads_);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Threads spawned while joining are joined too.
    std::lock_guard lock(mutex_);
    for (auto& thread : threads_) {
        thread.join();
    }
}

// Starts the work at once and keeps the std::thread so the destructor can join it.
void ServerThreads::spawn(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
}

// The listener is bound in the initializer, so port_, declared first, is set before the accept
// thread starts. Each connection is echoed on its own thread until the client ends its stream or
// an error occurs.
TcpEchoServer::TcpEchoServer() : listener_(bound_socket(SOCK_STREAM, port_)) {
    threads_.spawn([this] {
        accept_loop(listener_.get(), threads_, [this](UniqueFd client) {
            std::array<std::uint8_t, 16384> buffer{};
            while (readable(client.get(), threads_)) {
                const ssize_t got = ::recv(client.get(), buffer.data(), buffer.size(), 0);
                if (got <= 0 ||
                    !write_all(client.get(), buffer.data(), static_cast<std::size_t>(got))) {
                    return;
                }
            }
        });
    });
}

// "echo:" is written once at the buffer's start and each datagram is received right after it, so
// the answer needs no copy: "hi" comes back as the 7 bytes "echo:hi". An empty datagram gets the
// prefix alone.
UdpEchoServer::UdpEchoServer() : socket_(bound_socket(SOCK_DGRAM, port_)) {
    threads_.spawn([this] {
        std::array<std::uint8_t, 65536> buffer{};
        const std::string prefix = "echo:";
        std::copy(prefix.begin(), prefix.end(), buffer.begin());
        while (readable(socket_.get(), threads_)) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(socket_.get(), buffer.data() + prefix.size(),
                                           buffer.size() - prefix.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &length);
            if (got >= 0) {
                ::sendto(socket_.get(), buffer.data(),
                         prefix.size() + static_cast<std::size_t>(got), 0,
                         reinterpret_cast<sockaddr*>(&from), length);
            }
        }
    });
}

// Members are initialized in declaration order, so the target ports are set first and port_ is set
// before any connection is served.
Socks5TestServer::Socks5TestServer(std::uint16_t tcp_target_port, std::uint16_t udp_target_port)
    : tcp_target_port_(tcp_target_port),
      udp_target_port_(udp_target_port),
      listener_(bound_socket(SOCK_STREAM, port_)) {
    threads_.spawn([this] {
        accept_loop(listener_.get(), threads_,
                    [this](UniqueFd client) { serve(std::move(client)); });
    });
}

void Socks5TestServer::refuse(std::string destination) {
    std::lock_guard lock(mutex_);
    refused_.push_back(std::move(destination));
}

// Returns a copy taken under the mutex, since serving threads may append at any time.
std::vector<std::string> Socks5TestServer::tcp_destinations() const {
    std::lock_guard lock(mutex_);
    return tcp_destinations_;
}

std::vector<std::string> Socks5TestServer::udp_destinations() const {
    std::lock_guard lock(mutex_);
    return udp_destinations_;
}

// Reads the greeting (version, method count, then that many methods; the 257 bytes fit 2 + 255),
// always answers no authentication, then reads a fixed 10-byte request. Another version or a
// non-IPv4 address ends the connection, and commands other than CONNECT (1) and UDP ASSOCIATE (3)
// get no reply.
void Socks5TestServer::serve(UniqueFd client) {
    std::array<std::uint8_t, 257> greeting{};
    if (!read_exact(client.get(), greeting.data(), 2, threads_) || greeting[0] != 5 ||
        !read_exact(client.get(), greeting.data() + 2, greeting[1], threads_)) {
        return;
    }
    const std::array<std::uint8_t, 2> no_authentication{5, 0};
    std::array<std::uint8_t, 10> request{};
    if (!write_all(client.get(), no_authentication.data(), 2) ||
        !read_exact(client.get(), request.data(), request.size(), threads_) || request[0] != 5 ||
        request[3] != 1) {
        return;  // the stand-in asks for IPv4 destinations only
    }
    const std::string destination = endpoint_text(&request[4], &request[8]);
    if (request[1] == 1) {
        serve_connect(std::move(client), destination);
    } else if (request[1] == 3) {
        serve_udp_associate(std::move(client));
    }
}

void Socks5TestServer::serve_connect(UniqueFd client, const std::string& destination) {
    // The destination is recorded before the refusal check, so refused CONNECTs also appear in
    // tcp_destinations().
    bool refused = false;
    {
        std::lock_guard lock(mutex_);
        tcp_destinations_.push_back(destination);
        refused = std::find(refused_.begin(), refused_.end(), destination) != refused_.end();
    }
    std::array<std::uint8_t, 10> reply{5, 0, 0, 1, 127, 0, 0, 1, 0, 0};
    UniqueFd target;
    if (!refused) {
        // Whatever destination was asked for, the connection goes to the TCP target on loopback. A
        // failed socket or connect is answered like a refusal.
        target.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in address = loopback(tcp_target_port_);
        if (::connect(target.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
            refused = true;
        }
    }
    reply[1] = refused ? 5 : 0;
    if (!write_all(client.get(), reply.data(), reply.size()) || refused) {
        return;
    }
    // Relays both ways on this thread until both sides close, either one fails, or the server
    // stops.
    splice(client.get(), target.get(), threads_);
}

// Opens the relay socket that the client sends wrapped datagrams to and a separate outward socket
// toward the UDP target, replies with the relay's port, then loops until the control connection
// shows any event or the server stops.
void Socks5TestServer::serve_udp_associate(UniqueFd client) {
    std::uint16_t relay_port = 0;
    UniqueFd relay = bound_socket(SOCK_DGRAM, relay_port);
    // One socket toward the target, so its answers can be told from the
    // client's datagrams.
    std::uint16_t outward_port = 0;
    UniqueFd outward = bound_socket(SOCK_DGRAM, outward_port);
    // Bytes 8 and 9 hold the relay port high byte first: port 40000 (0x9c40) gives 0x9c and 0x40.
    std::array<std::uint8_t, 10> reply{5,
                                       0,
                                       0,
                                       1,
                                       127,
                                       0,
                                       0,
                                       1,
                                       static_cast<std::uint8_t>(relay_port >> 8),
                                       static_cast<std::uint8_t>(relay_port)};
    if (!write_all(client.get(), reply.data(), reply.size())) {
        return;
    }
    sockaddr_in client_address{};
    // Stays zero until the first client datagram arrives; the target's answers are dropped until
    // then, since there is nowhere to send them.
    socklen_t client_length = 0;
    std::array<std::uint8_t, 10> last_header{};
    std::array<std::uint8_t, 65536> buffer{};
    while (!threads_.stopping()) {
        std::array<pollfd, 3> entries{
            {{client.get(), POLLIN, 0}, {relay.get(), POLLIN, 0}, {outward.get(), POLLIN, 0}}};
        if (::poll(entries.data(), entries.size(), kPollMs) <= 0) {
            continue;
        }
        // Any event on the control socket, data as well as a hangup, ends the association.
        if (entries[0].revents != 0) {
            return;  // the control connection ended: so does the association
        }
        if (entries[1].revents != 0) {
            client_length = sizeof client_address;
            const ssize_t got =
                ::recvfrom(relay.get(), buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&client_address), &client_length);
            // Datagrams shorter than the 10-byte IPv4 header, fragmented ones, and those with
            // another address type are dropped.
            if (got < 10 || buffer[2] != 0 || buffer[3] != 1) {
                continue;
            }
            // The header is kept so answers from the target go back under it, naming the
            // destination the client asked for as their source. With several destinations, answers
            // carry whichever header came last.
            std::copy(buffer.begin(), buffer.begin() + 10, last_header.begin());
            {
                std::lock_guard lock(mutex_);
                udp_destinations_.push_back(endpoint_text(&buffer[4], &buffer[8]));
            }
            const sockaddr_in target = loopback(udp_target_port_);
            ::sendto(outward.get(), buffer.data() + 10, static_cast<std::size_t>(got) - 10, 0,
                     reinterpret_cast<const sockaddr*>(&target), sizeof target);
        }
        if (entries[2].revents != 0) {
            const ssize_t got = ::recv(outward.get(), buffer.data() + 10, buffer.size() - 10, 0);
            // The answer is read 10 bytes into the buffer so the saved header can be copied in
            // front without moving the payload.
            if (got >= 0 && client_length != 0) {
                std::copy(last_header.begin(), last_header.end(), buffer.begin());
                ::sendto(relay.get(), buffer.data(), static_cast<std::size_t>(got) + 10, 0,
                         reinterpret_cast<const sockaddr*>(&client_address), client_length);
            }
        }
    }
}

}  // namespace zolve::tunnel_stand_in::testing
