/*
 * Starts real server processes for integration tests and returns them only once they can be used.
 * ChildProcess forks and execs a program with its standard output on a pipe and reads that output
 * line by line. Its destructor sends SIGTERM and reaps the child. TestPki has openssl make a CA
 * and a server certificate, which UnboundServer and FaultServer pass to the servers they launch.
 */
#include "zolve/testing/test_servers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace zolve::testing {
namespace fs = std::filesystem;

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv) {
    int out[2];
    // Both pipe ends are close-on-exec, so the child keeps neither after execv; the dup2 copy used
    // as its standard output lacks that flag and survives.
    if (pipe2(out, O_CLOEXEC) != 0) {
        return fail("pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        return fail("fork failed");
    }
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        // argv[0] is taken as the path as given, with no PATH search; if execv returns, the child
        // exits with 127 and the parent's reads see end of output.
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent must drop its write end, or read would never see end of output after the child
    // exits.
    close(out[1]);
    ChildProcess child;
    child.pid_ = pid;
    child.out_fd_ = out[0];
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      pending_(std::move(other.pending_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The current child moves into a temporary whose destructor terminates and reaps it and
        // closes its pipe, before this object takes the other's state.
        ChildProcess dropped(std::move(*this));
        pid_ = std::exchange(other.pid_, -1);
        out_fd_ = std::exchange(other.out_fd_, -1);
        pending_ = std::move(other.pending_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_fd_ >= 0) {
        close(out_fd_);
    }
}

// Bytes read past a newline stay in pending_ for the next call: with pending_ holding "ready 1", a
// newline and "ab", it returns "ready 1" without reading and keeps "ab".
Result<std::string> ChildProcess::read_line(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return fail("no line from the child in time");
        }
        pollfd fd{out_fd_, POLLIN, 0};
        // A poll timeout or error loops back, where the deadline check ends the wait.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t got = read(out_fd_, buffer, sizeof buffer);
        if (got <= 0) {
            return fail("the child closed its output");
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

Result<TestPki> TestPki::make(const fs::path& dir, const std::vector<std::string>& extra_names) {
    TestPki pki{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const fs::path ca_key = dir / "ca.key";
    const fs::path request = dir / "server.csr";
    const fs::path extensions = dir / "server.ext";
    // Fixed subject names plus one DNS entry per extra name; for example {"x.test"} appends
    // ",DNS:x.test".
    std::string names = "DNS:doh.test,DNS:xn--dh-fka.test,IP:127.0.0.1,IP:127.0.0.11,IP:::1";
    for (const std::string& name : extra_names) {
        names += ",DNS:" + name;
    }
    std::ofstream(extensions) << "subjectAltName=" << names << "\n";
    // The script makes a self-signed CA, then a server key and request, then signs the request
    // with the extension file. set -e stops at the first failing step, and the subshell below
    // discards all output, so only a nonzero status reports failure.
    const std::string commands = fmt::format(
        "set -e; cd '{0}';"
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=zolve-test-ca -keyout '{1}' -out '{2}';"
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-subj /CN=doh.test -keyout '{3}' -out '{4}';"
        "openssl x509 -req -in '{4}' -CA '{2}' -CAkey '{1}' -CAcreateserial -days 2 "
        "-extfile '{5}' -out '{6}'",
        dir.string(), ca_key.string(), pki.ca_cert.string(), pki.server_key.string(),
        request.string(), extensions.string(), pki.server_cert.string());
    const std::string quiet = "(" + commands + ") >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) {
        return fail("openssl could not make the test certificates");
    }
    return pki;
}

Result<void> wait_for_tcp(const std::string& ipv4, std::uint16_t port, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr);
    // Each attempt uses a fresh socket, closed at once, with retries every 20 ms; a 5000 ms
    // timeout allows roughly 250 attempts.
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int connected =
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        close(fd);
        if (connected == 0) {
            return ok();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fail("nothing listens on {}:{}", ipv4, port);
}

Result<UnboundServer> UnboundServer::start(const fs::path& dir, const TestPki& pki,
                                           const std::vector<std::string>& extra_records) {
    if (!fs::exists("/usr/sbin/unbound")) {
        return fail("/usr/sbin/unbound is not installed");
    }
    const fs::path config = dir / "unbound.conf";
    std::ofstream(config) << fmt::format(
        R"(server:
  do-daemonize: no
  username: ""
  chroot: ""
  directory: "{0}"
  pidfile: ""
  use-syslog: no
  logfile: ""
  verbosity: 0
  num-threads: 1
  module-config: "iterator"
  interface: 127.0.0.11@{1}
  interface: 127.0.0.11@{2}
  interface: ::1@{1}
  interface: ::1@{2}
  https-port: {1}
  http-endpoint: "/dns-query"
  tls-service-key: "{3}"
  tls-service-pem: "{4}"
  access-control: 127.0.0.0/8 allow
  local-zone: "." refuse
  local-zone: "test." static
  local-data: "test. 3600 IN SOA ns.test. admin.test. 1 3600 600 86400 300"
  local-data: "a.test. 120 IN A 192.0.2.10"
  local-data: "a.test. 120 IN A 192.0.2.11"
  local-data: "a.test. 100 IN AAAA 2001:db8:0:0:0:0:0:10"
  local-data: "alias.test. 300 IN CNAME a.test."
  local-data: 'txt.test. 60 IN TXT "abc" "def"'
{5}remote-control:
  control-enable: no
)",
        dir.string(), kHttpsPort, kPlainPort, pki.server_key.string(), pki.server_cert.string(),
        [&] {
            std::string lines;
            for (const std::string& record : extra_records) {
                lines += fmt::format("  local-data: \"{}\"\n", record);
            }
            return lines;
        }());
    // -d runs unbound in the foreground, so the ChildProcess pid is the server itself.
    auto process = ChildProcess::start({"/usr/sbin/unbound", "-d", "-c", config.string()});
    if (!process) {
        return fail(std::move(process.error()));
    }
    // Readiness is judged only by the IPv4 HTTPS port accepting a connection within 5 seconds.
    if (auto up = wait_for_tcp("127.0.0.11", kHttpsPort, 5000); !up) {
        return fail("unbound did not start: {}", up.error());
    }
    return UnboundServer{std::move(*process)};
}

Result<FaultServer> FaultServer::start(const TestPki& pki) {
    auto process =
        ChildProcess::start({"/usr/bin/python3", ZOLVE_FAULT_DNS_SERVER, "--cert",
                             pki.server_cert.string(), "--key", pki.server_key.string()});
    if (!process) {
        return fail(std::move(process.error()));
    }
    auto line = process->read_line(10000);
    if (!line) {
        return fail("the fault server did not start: {}", line.error());
    }
    std::istringstream words(*line);
    std::string ready;
    unsigned doh = 0, udp = 0, tcp = 0, http1 = 0;
    // Expected: "ready", then the DoH, UDP, TCP and HTTP/1 ports; a missing or unreadable number
    // stays 0 and is rejected.
    words >> ready >> doh >> udp >> tcp >> http1;
    // UDP and TCP must share one port, so only UDP is kept: "ready 8443 5353 5353 8080" gives
    // 8443, 5353 and 8080.
    if (ready != "ready" || doh == 0 || udp == 0 || udp != tcp || http1 == 0) {
        return fail("unexpected line from the fault server: {}", *line);
    }
    return FaultServer{std::move(*process), static_cast<std::uint16_t>(doh),
                       static_cast<std::uint16_t>(udp), static_cast<std::uint16_t>(http1)};
}

}  // namespace zolve::testing
