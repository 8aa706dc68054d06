// The built stand-in, run as the service runs it: installed into a program
// folder as hev-socks5-tunnel, started with the path of hev.yml as the first
// process of a PID namespace of its own, in the test's network namespace.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "socks5_test_server.hpp"
#include "zolve/testing/facility.hpp"
#include "zolve/testing/netns.hpp"
#include "zolve/tunnel_stand_in/socket_io.hpp"

namespace zolve::tunnel_stand_in {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Socks5TestServer;
using testing::TcpEchoServer;
using testing::UdpEchoServer;

constexpr const char* kAdapter = "Zolve";

std::string hev_yml(std::uint16_t socks_port, std::string_view mtu = "8500") {
    return fmt::format(
        "tunnel:\n  name: Zolve\n  guid: 1fe03a08-5f09-4632-a920-0fa6b214a597\n  mtu: {}\n"
        "  ipv4: 198.18.0.1\nsocks5:\n  port: {}\n  address: 127.0.0.1\n  udp: 'udp'\n"
        "misc:\n  log-level: warn\n",
        mtu, socks_port);
}

void write_file(const fs::path& file, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before a child reads it.
    std::ofstream(file, std::ios::binary) << text;
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, because the
// unopened buffer copies nothing.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The adapter's flags, or none while it does not exist.
std::optional<short> adapter_flags() {
    // Any AF_INET datagram socket can serve as the handle for the interface ioctl. SIOCGIFFLAGS
    // fails when no interface has the name, and that failure is how absence is reported.
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    // Copies at most IFNAMSIZ - 1 bytes, so the zeroed request keeps its terminating NUL.
    std::strncpy(request.ifr_name, kAdapter, IFNAMSIZ - 1);
    if (::ioctl(socket.get(), SIOCGIFFLAGS, &request) != 0) {
        return std::nullopt;
    }
    return request.ifr_flags;
}

// Polls check every 10 ms until it returns true or limit passes. The check runs at least once,
// even with a zero limit.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Dereferences the parse result without checking it, so callers pass only literal addresses the
// test knows are well formed.
Endpoint endpoint(std::string_view address, std::uint16_t port) {
    return {*text::parse_ipv4_strict(address), port};
}

// A port of 127.0.0.1 that nothing listens on now.
std::uint16_t free_port() {
    // Binding port 0 makes the kernel choose an unused port, which getsockname reads back. The
    // probe closes on return, so nothing listens there and a config or server can take the port.
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = to_sockaddr(endpoint("127.0.0.1", 0));
    socklen_t length = sizeof address;
    ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return from_sockaddr(address).port;
}

// Fixture that owns the echo servers, the SOCKS5 server that passes traffic on to them, the
// program folder and the child's pid. pid_ is 0 whenever no unreaped child is recorded.
class StandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        ZOLVE_REQUIRE_NETNS();
        if (::access("/dev/net/tun", R_OK | W_OK) != 0) {
            ZOLVE_MISSING_FACILITY("/dev/net/tun");
        }
        // mkdtemp rewrites the XXXXXX in place, so afterwards the array holds the name of the
        // folder it created.
        char folder[] = "/tmp/zolve-stand-in-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        folder_ = folder;
        // Installs the binary under the name the service runs, next to the hev.yml that start
        // passes it.
        fs::copy_file(ZOLVE_TUNNEL_STAND_IN, folder_ / "hev-socks5-tunnel");
        // Made with the echo servers' ports so that what it accepts goes on to them. Tests may set
        // refusals on it, or overwrite the config written here, before they start the program.
        socks_.emplace(tcp_echo_.port(), udp_echo_.port());
        write_file(config(), hev_yml(socks_->port()));
    }

    void TearDown() override {
        // Kills and reaps a child still running, so no process outlives the test and its output
        // file is final before it is read below.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // folder_ stays empty when SetUp returned before it made the folder, and then there is
        // nothing to check or remove.
        if (!folder_.empty()) {
            // A sanitizer's report in the program fails the test that ran it.
            const std::string said = output();
            for (const char* report : {"Sanitizer", "runtime error:"}) {
                EXPECT_EQ(said.find(report), std::string::npos) << said;
            }
            // On any failure the child's whole output goes to stderr, to show what the program
            // said.
            if (HasFailure()) {
                std::cerr << "stand-in output:\n" << read_file(folder_ / "output") << "\n";
            }
            fs::remove_all(folder_);
        }
    }

    fs::path config() const { return folder_ / "hev.yml"; }

    void write_faults(const std::string& text) const {
        write_file(folder_ / "tunnel-stand-in.faults", text);
    }

    // Starts the program like the service: the first process of a new PID
    // namespace, standard error into the folder's "output".
    void start(std::vector<std::string> words = {}) {
        // argv[0] is the installed path and argv[1] the config; any extra words, such as fault
        // switches, follow.
        std::vector<std::string> args{(folder_ / "hev-socks5-tunnel").string(), config().string()};
        args.insert(args.end(), words.begin(), words.end());
        // execv takes non-const char pointers, so these point into args, which must stay alive
        // until the exec.
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // Opened with O_CLOEXEC in the parent. dup2 in the child makes a copy on descriptor 2
        // without that flag, so only standard error keeps the file across exec.
        const UniqueFd output(
            ::open((folder_ / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(output.valid());
        // A raw clone with CLONE_NEWPID and no new stack acts like fork, but the child becomes
        // process 1 of a new PID namespace. SIGCHLD as the exit signal lets waitpid reap it like
        // an ordinary child.
        const long pid =
            ::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0) << std::strerror(errno);
        // In the child only dup2, execv and _exit run. If exec fails, _exit(127) ends the child
        // without running the parent's exit handlers or destructors.
        if (pid == 0) {
            ::dup2(output.get(), STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        pid_ = static_cast<pid_t>(pid);
    }

    // The exit status, or none while it still runs after `limit`.
    std::optional<int> exit_status(std::chrono::milliseconds limit) {
        // Polls waitpid with WNOHANG until the child is reaped or limit passes. A 0 ms limit
        // checks exactly once.
        std::optional<int> status;
        eventually(
            [&] {
                int raw = 0;
                if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                    // Cleared so TearDown does not kill or wait on a pid that has already been
                    // reaped.
                    pid_ = 0;
                    // A death by signal is mapped to 128 plus the signal number, the way shells
                    // report it; SIGKILL, for example, gives 137.
                    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                }
                return status.has_value();
            },
            limit);
        return status;
    }

    std::string output() const { return read_file(folder_ / "output"); }

    // Starts the stand-in, waits for its adapter and routes the test
    // networks and the DNS server's address into it.
    void start_carrying(std::vector<std::string> words = {}) {
        start(std::move(words));
        // The adapter counts as ready only once it exists and has IFF_UP; a missing adapter reads
        // as flags 0.
        ASSERT_TRUE(eventually([] { return (adapter_flags().value_or(0) & IFF_UP) != 0; }))
            << output();
        for (const char* route : {"203.0.113.0/24", "192.0.2.0/24", "8.8.8.8/32"}) {
            ASSERT_EQ(std::system(fmt::format("ip route add {} dev {}", route, kAdapter).c_str()),
                      0);
        }
    }

    TcpEchoServer tcp_echo_;
    UdpEchoServer udp_echo_;
    std::optional<Socks5TestServer> socks_;
    fs::path folder_;
    pid_t pid_ = 0;
};

Result<UniqueFd> connect_through(const Endpoint& destination, std::chrono::milliseconds limit) {
    return connect_socket(SOCK_STREAM, destination, std::chrono::steady_clock::now() + limit);
}

TEST_F(StandIn, CarriesTcpToTheSocksServerWithTheDestinationAsked) {
    start_carrying();
    // 300,000 bytes, far more than fits in a socket buffer at once. The index-based pattern makes
    // a dropped or shifted chunk unlikely to compare equal.
    std::vector<std::uint8_t> sent(300'000);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    // Two destinations in turn, each on a new connection and with a full echo.
    for (const Endpoint& destination : {endpoint("203.0.113.7", 443), endpoint("192.0.2.9", 80)}) {
        auto connection = connect_through(destination, 3s);
        ASSERT_TRUE(connection) << connection.error();
        // One deadline is shared by the writer thread and the reader.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The echo runs while the bytes are still being sent, so read as we go.
        std::vector<std::uint8_t> received(sent.size());
        // An ASSERT in this thread only returns from the lambda, but its failure is still
        // recorded. shutdown(SHUT_WR) sends the client's end of stream after the last byte.
        std::thread writer([&] {
            ASSERT_TRUE(write_all(connection->get(), sent, deadline));
            ::shutdown(connection->get(), SHUT_WR);
        });
        const auto read = read_exact(connection->get(), received, deadline);
        writer.join();
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(received, sent);
        // The client's end of stream reached the echo server, whose close came back.
        std::uint8_t extra = 0;
        // One more byte must find end of stream, not more data or a timeout.
        EXPECT_EQ(read_exact(connection->get(), std::span(&extra, 1), deadline).error(),
                  "the peer closed the connection");
    }
    EXPECT_EQ(socks_->tcp_destinations(),
              (std::vector<std::string>{"203.0.113.7:443", "192.0.2.9:80"}));
}

TEST_F(StandIn, ARefusalOfTheSocksServerRefusesTheConnection) {
    // Set before start, so the very first request to this destination is refused.
    socks_->refuse("203.0.113.7:443");
    start_carrying();
    // The SOCKS5 refusal reaches the client as a reset during the handshake, which connect reports
    // as ECONNREFUSED.
    const auto refused = connect_through(endpoint("203.0.113.7", 443), 3s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "connect failed: Connection refused");
    // The destination is recorded even though it was refused, which shows the request reached the
    // SOCKS5 server.
    EXPECT_EQ(socks_->tcp_destinations(), std::vector<std::string>{"203.0.113.7:443"});
    // Another destination still passes.
    EXPECT_TRUE(connect_through(endpoint("203.0.113.8", 443), 3s));
}

TEST_F(StandIn, NoSocksServerRefusesEveryConnection) {
    const std::uint16_t closed_port = free_port();
    // Overwrites the config written in SetUp before the program reads it.
    write_file(config(), hev_yml(closed_port));
    start_carrying();
    const auto refused = connect_through(endpoint("192.0.2.9", 80), 3s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "connect failed: Connection refused");
    EXPECT_NE(output().find("tcp 198.18.0.1:"), std::string::npos);
}

TEST_F(StandIn, CarriesUdpThroughAUdpAssociation) {
    start_carrying();
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in dns = to_sockaddr(endpoint("8.8.8.8", 53));
    // Connecting the UDP socket fixes its peer, so send needs no address.
    ASSERT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&dns), sizeof dns), 0);
    // A 3 s receive timeout makes a lost answer fail the test instead of hanging it.
    timeval wait{3, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    for (const std::string query : {"first query", "second query"}) {
        ASSERT_EQ(::send(socket.get(), query.data(), query.size(), 0),
                  static_cast<ssize_t>(query.size()));
        char answer[64] = {};
        // Connected to 8.8.8.8:53: only an answer from there is received.
        const ssize_t got = ::recv(socket.get(), answer, sizeof answer, 0);
        ASSERT_GT(got, 0) << std::strerror(errno);
        // The UDP echo server's "echo:" prefix arrives intact through the association.
        EXPECT_EQ(std::string(answer, static_cast<std::size_t>(got)), "echo:" + query);
    }
    // Each datagram is recorded as one entry, so two queries list the destination twice.
    EXPECT_EQ(socks_->udp_destinations(), (std::vector<std::string>{"8.8.8.8:53", "8.8.8.8:53"}));
}

// Counts the entries of /proc/<pid>/task, one per thread. A directory error stops the count, so a
// process that has ended counts as 0.
std::size_t threads_of(pid_t pid) {
    std::size_t count = 0;
    std::error_code error;
    for (fs::directory_iterator it(fmt::format("/proc/{}/task", pid), error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

// Every query of the system's resolver comes from a port of its own: a burst
// of them starts a bounded number of threads, and a query after it is carried.
TEST_F(StandIn, ABurstOfUdpSourcesStartsABoundedNumberOfThreads) {
    start_carrying();
    // Baseline taken before the burst, so only threads the burst adds are measured against the
    // bound.
    const std::size_t before = threads_of(pid_);
    const sockaddr_in dns = to_sockaddr(endpoint("8.8.8.8", 53));
    std::size_t most = before;
    // A new socket for every datagram, closed at the end of each iteration, so the 600 queries
    // come from different sources.
    for (int source = 0; source < 600; ++source) {
        UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const std::string query = "query";
        ::sendto(socket.get(), query.data(), query.size(), 0,
                 reinterpret_cast<const sockaddr*>(&dns), sizeof dns);
        // Sampled once every 20 sends, to catch the peak without slowing the burst much.
        if (source % 20 == 0) {
            most = std::max(most, threads_of(pid_));
        }
    }
    // Twenty more samples over about a second, while associations start and end.
    for (int look = 0; look < 20; ++look) {
        most = std::max(most, threads_of(pid_));
        std::this_thread::sleep_for(50ms);
    }
    // Twice the 64 kept, and room for threads that have given up their place
    // but not yet ended; without a cap every source would keep one.
    EXPECT_LE(most, before + 3 * 64);

    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&dns), sizeof dns), 0);
    // A 1 s timeout per attempt keeps the ten retries to about 10 s in all.
    timeval wait{1, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // Its first datagram may be lost while older associations make room.
    std::string answer;
    for (int attempt = 0; attempt < 10 && answer.empty(); ++attempt) {
        const std::string query = "after the burst";
        ::send(socket.get(), query.data(), query.size(), 0);
        char buffer[64] = {};
        const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            answer.assign(buffer, static_cast<std::size_t>(got));
        }
    }
    EXPECT_EQ(answer, "echo:after the burst");
}

// Against the engine the full stack runs (Debian's v2ray), whose SOCKS5
// inbound answers UDP ASSOCIATE in its own way: TCP and UDP are redirected to
// the echo servers by two freedom outbounds.
TEST_F(StandIn, WorksWithTheEnginesSocksInbound) {
    constexpr const char* kEngine = "/usr/bin/v2ray";
    // The test needs the engine binary to be executable at this fixed path, and it reports a
    // missing facility otherwise.
    if (::access(kEngine, X_OK) != 0) {
        ZOLVE_MISSING_FACILITY("Debian's v2ray");
    }
    const std::uint16_t socks_port = free_port();
    // Braces are doubled because fmt treats single braces as replacement fields; the three fields
    // are the inbound port and the two echo ports.
    write_file(folder_ / "engine.json",
               fmt::format(R"({{"log": {{"loglevel": "warning"}},
  "inbounds": [{{"listen": "127.0.0.1", "port": {}, "protocol": "socks",
                 "settings": {{"auth": "noauth", "udp": true, "ip": "127.0.0.1"}}}}],
  "outbounds": [
    {{"tag": "tcp", "protocol": "freedom", "settings": {{"redirect": "127.0.0.1:{}"}}}},
    {{"tag": "udp", "protocol": "freedom", "settings": {{"redirect": "127.0.0.1:{}"}}}}],
  "routing": {{"rules": [{{"type": "field", "network": "udp", "outboundTag": "udp"}}]}}}})",
                           socks_port, tcp_echo_.port(), udp_echo_.port()));
    // Made before the fork: the child of a threaded process may only exec.
    const std::string engine_config = (folder_ / "engine.json").string();
    const pid_t engine = ::fork();
    ASSERT_GE(engine, 0);
    if (engine == 0) {
        ::execl(kEngine, kEngine, "-config", engine_config.c_str(), nullptr);
        ::_exit(127);
    }
    // Kills and reaps the engine on every way out of the test, including the early return of a
    // failed ASSERT.
    struct EngineEnd {
        pid_t pid;
        ~EngineEnd() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } engine_end{engine};
    ASSERT_TRUE(eventually([&] { return connect_through(endpoint("127.0.0.1", socks_port), 1s); }));
    write_file(config(), hev_yml(socks_port));
    start_carrying();

    // A short TCP echo, carried through the engine's inbound and its TCP outbound.
    auto connection = connect_through(endpoint("203.0.113.7", 443), 3s);
    ASSERT_TRUE(connection) << connection.error();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    const std::vector<std::uint8_t> hello{'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(write_all(connection->get(), hello, deadline));
    std::vector<std::uint8_t> echoed(hello.size());
    ASSERT_TRUE(read_exact(connection->get(), echoed, deadline));
    EXPECT_EQ(echoed, hello);

    // A UDP echo through the engine's own answer to UDP ASSOCIATE and its UDP outbound.
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in dns = to_sockaddr(endpoint("8.8.8.8", 53));
    ASSERT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&dns), sizeof dns), 0);
    timeval wait{3, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ASSERT_EQ(::send(socket.get(), "query", 5, 0), 5);
    char answer[64] = {};
    const ssize_t got = ::recv(socket.get(), answer, sizeof answer, 0);
    ASSERT_GT(got, 0) << std::strerror(errno);
    EXPECT_EQ(std::string(answer, static_cast<std::size_t>(got)), "echo:query");
}

struct EndingSignal {
    int signal;
    const char* name;
};

// Makes gtest print the signal's name, not its raw bytes, when it lists parameters.
void PrintTo(const EndingSignal& ending, std::ostream* out) {
    *out << ending.name;
}

class StandInSignals : public StandIn, public ::testing::WithParamInterface<EndingSignal> {};

// After the signal, the program must exit with status 0 within 5 s, remove its adapter and say
// which signal ended it.
TEST_P(StandInSignals, EndTheProgramAndTheAdapterWithIt) {
    start_carrying();
    ASSERT_EQ(::kill(pid_, GetParam().signal), 0);
    EXPECT_EQ(exit_status(5s), 0);
    EXPECT_FALSE(adapter_flags());
    EXPECT_NE(output().find(fmt::format("ending on {}", GetParam().name)), std::string::npos);
}

// The name generator gives the cases the names SIGTERM and SIGINT.
INSTANTIATE_TEST_SUITE_P(Signals, StandInSignals,
                         ::testing::Values(EndingSignal{SIGTERM, "SIGTERM"},
                                           EndingSignal{SIGINT, "SIGINT"}),
                         [](const auto& c) { return std::string(c.param.name); });

// Each fault switch, given in the fault file and on the command line.
class StandInFaults;

// A fault switch: its case name, the switch's words with any argument, and a check run on the
// fixture after start. The check takes StandInFaults, which is declared first so the pointer type
// can name it.
struct FaultCase {
    std::string name;
    std::vector<std::string> words;
    void (*check)(StandInFaults&);
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

// Each fault runs twice, once written in the fault file and once as command-line words.
// exit_status and output are made public because the checks are free functions.
class StandInFaults : public StandIn,
                      public ::testing::WithParamInterface<std::tuple<FaultCase, bool>> {
  public:
    // In the file, the words are joined by spaces on one line after a comment line. On the command
    // line only the first word gets "--", so "exit-after" "300" becomes "--exit-after" "300".
    void start_with_fault() {
        const auto& [fault, in_file] = GetParam();
        if (in_file) {
            std::string line;
            for (const auto& word : fault.words) {
                line += (line.empty() ? "" : " ") + word;
            }
            write_faults("# from the test\n" + line + "\n");
            start();
        } else {
            std::vector<std::string> words = fault.words;
            words.front() = "--" + words.front();
            start(words);
        }
    }
    // Checks once, without waiting.
    bool running() { return !exit_status(0ms).has_value(); }
    // Gives the checks read-only access to the SOCKS5 server's records.
    const Socks5TestServer& socks() const { return *socks_; }
    using StandIn::exit_status;
    using StandIn::output;
};

TEST_P(StandInFaults, Apply) {
    // Only starts the program; each case's check decides what to wait for.
    start_with_fault();
    std::get<0>(GetParam()).check(*this);
}

const FaultCase kFaults[] = {
    {"NoAdapter",
     {"no-adapter"},
     [](StandInFaults& self) {
         // no-adapter: after a second there is still no adapter, yet the program keeps running.
         std::this_thread::sleep_for(1s);
         EXPECT_FALSE(adapter_flags());
         EXPECT_TRUE(self.running()) << self.output();
     }},
    {"AdapterDown",
     {"adapter-down"},
     [](StandInFaults& self) {
         // adapter-down: the adapter appears but is still without IFF_UP half a second later.
         ASSERT_TRUE(eventually([] { return adapter_flags().has_value(); })) << self.output();
         std::this_thread::sleep_for(500ms);
         EXPECT_EQ(*adapter_flags() & IFF_UP, 0);
         EXPECT_TRUE(self.running());
     }},
    {"CarryNothing",
     {"carry-nothing"},
     [](StandInFaults& self) {
         // carry-nothing: the adapter is up and routed, but the handshake gets no answer within
         // 1.5 s and nothing reaches the SOCKS5 server.
         ASSERT_TRUE(eventually([] { return (adapter_flags().value_or(0) & IFF_UP) != 0; }));
         // Added by hand because start, unlike start_carrying, adds no routes.
         ASSERT_EQ(std::system("ip route add 203.0.113.0/24 dev Zolve"), 0);
         const auto attempt = connect_through(endpoint("203.0.113.7", 443), 1500ms);
         ASSERT_FALSE(attempt);
         EXPECT_EQ(attempt.error(), "connect timed out");
         EXPECT_TRUE(self.socks().tcp_destinations().empty());
         EXPECT_TRUE(self.running());
     }},
    {"ExitAfter",
     {"exit-after", "300"},
     [](StandInFaults& self) {
         // exit-after: the program ends on its own with status 1, removes its adapter and names
         // the switch in its output.
         ASSERT_TRUE(eventually([] { return (adapter_flags().value_or(0) & IFF_UP) != 0; }));
         EXPECT_EQ(self.exit_status(5s), 1);
         EXPECT_FALSE(adapter_flags());
         EXPECT_NE(self.output().find("exit-after"), std::string::npos);
     }},
};

// Combine crosses each fault with Bool, which gives names such as NoAdapter_InFile and
// ExitAfter_OnCommandLine.
INSTANTIATE_TEST_SUITE_P(Switches, StandInFaults,
                         ::testing::Combine(::testing::ValuesIn(kFaults), ::testing::Bool()),
                         [](const auto& c) {
                             return std::get<0>(c.param).name +
                                    (std::get<1>(c.param) ? "_InFile" : "_OnCommandLine");
                         });

TEST_F(StandIn, BadInputEndsItWithoutAnAdapter) {
    struct Case {
        std::string config;
        std::vector<std::string> words;
        int status;
        std::string says;
    };
    // An mtu of 9 is below 68, and carry-everything is not a known switch. Each must end the
    // program with status 1 and the quoted message before any adapter exists.
    const Case cases[] = {
        {hev_yml(1080, "9"), {}, 1, "tunnel.mtu is not a whole number from 68 to 65535"},
        {hev_yml(1080), {"carry-everything"}, 1, "fault switches: unknown fault switch"},
    };
    for (const Case& c : cases) {
        write_file(config(), c.config);
        start(c.words);
        EXPECT_EQ(exit_status(5s), c.status);
        EXPECT_NE(output().find(c.says), std::string::npos) << output();
        EXPECT_FALSE(adapter_flags());
    }
    // A malformed fault file, used with the valid config left by the last case, is refused with
    // the file's name and line.
    write_faults("exit-after soon\n");
    start();
    EXPECT_EQ(exit_status(5s), 1);
    EXPECT_NE(output().find("tunnel-stand-in.faults: line 1: exit-after needs a number"),
              std::string::npos)
        << output();
}

}  // namespace
}  // namespace zolve::tunnel_stand_in
