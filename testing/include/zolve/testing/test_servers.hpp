#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zolve/base/result.hpp"

namespace zolve::testing {

// A child process, terminated and reaped when dropped.
class ChildProcess {
  public:
    ChildProcess() = default;
    // Starts argv[0] (a path); its standard output is readable by read_line().
    static Result<ChildProcess> start(const std::vector<std::string>& argv);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    // One line of the child's output, waiting up to `timeout_ms`.
    Result<std::string> read_line(int timeout_ms);

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string pending_;
};

// A CA and a certificate it signed for "doh.test", "xn--dh-fka.test" ("döh.test"), 127.0.0.1,
// 127.0.0.11, ::1 and `extra_names`, made with the openssl tool in `dir`.
struct TestPki {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
    static Result<TestPki> make(const std::filesystem::path& dir,
                                const std::vector<std::string>& extra_names = {});
};

// Debian's unbound serving DNS over HTTPS at port 8443 (path /dns-query) and
// plain DNS at port 5300, on 127.0.0.11 and ::1, with a fixed zone "test."
// and the caller's `extra_records` in it (zone-file lines, such as
// "speed.example.test. 60 IN A 127.0.0.1").
struct UnboundServer {
    static constexpr std::uint16_t kHttpsPort = 8443;
    static constexpr std::uint16_t kPlainPort = 5300;
    ChildProcess process;
    static Result<UnboundServer> start(const std::filesystem::path& dir, const TestPki& pki,
                                       const std::vector<std::string>& extra_records = {});
};

// tools/doh-server/fault_dns_server.py on 127.0.0.1.
struct FaultServer {
    ChildProcess process;
    std::uint16_t doh_port = 0;
    std::uint16_t plain_port = 0;
    std::uint16_t http1_port = 0;  // TLS that offers only HTTP/1.1
    static Result<FaultServer> start(const TestPki& pki);
};

// Waits until a TCP connection to the address succeeds.
Result<void> wait_for_tcp(const std::string& ipv4, std::uint16_t port, int timeout_ms);

}  // namespace zolve::testing
