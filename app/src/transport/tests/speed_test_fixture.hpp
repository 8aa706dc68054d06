#pragma once

// What the speed test's namespace tests share: a test PKI whose server
// certificate also names the speed-test host, unbound answering the host's
// A record over DNS-over-HTTPS, our speed-test server (speed_test_server.py),
// a resolver over that DoH server, a fake VPN backend, a counting client
// builder, and the fixture that holds them for a test binary.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/result.hpp"
#include "zolve/base/time/time_source.hpp"
#include "zolve/dns/real_upstream.hpp"
#include "zolve/dns/server_spec.hpp"
#include "zolve/testing/netns.hpp"
#include "zolve/testing/test_servers.hpp"
#include "zolve/transport/speed_test_clients.hpp"
#include "zolve/vpn/vpn_backend.hpp"

namespace zolve::transport::testing {

using zolve::testing::ChildProcess;
using zolve::testing::TestPki;
using zolve::testing::UnboundServer;

// A backend whose status and physical address the test sets; the other
// operations succeed and do nothing.
class FakeBackend final : public vpn::VpnBackend {
  public:
    void set(protocol::VpnStatus status, std::optional<text::Ipv4Address> physical) {
        std::lock_guard lock(mutex_);
        status_ = status;
        physical_ = physical;
    }
    int status_calls() const { return status_calls_.load(); }
    int address_calls() const { return address_calls_.load(); }

    async::Awaitable<Result<void>> save_config(std::string) override { co_return ok(); }
    async::Awaitable<Result<void>> delete_config() override { co_return ok(); }
    async::Awaitable<Result<void>> set_session_expiry(std::int64_t) override { co_return ok(); }
    async::Awaitable<Result<void>> clear_session_expiry() override { co_return ok(); }
    async::Awaitable<Result<void>> start() override { co_return ok(); }
    async::Awaitable<Result<void>> stop() override { co_return ok(); }
    async::Awaitable<protocol::VpnStatus> status() override {
        ++status_calls_;
        std::lock_guard lock(mutex_);
        co_return status_;
    }
    async::Awaitable<std::optional<double>> ping(std::string, std::uint64_t) override {
        co_return std::nullopt;
    }
    async::Awaitable<std::optional<text::Ipv4Address>> physical_address() override {
        ++address_calls_;
        std::lock_guard lock(mutex_);
        co_return physical_;
    }

  private:
    mutable std::mutex mutex_;
    protocol::VpnStatus status_ = protocol::VpnStatus::Disconnected;
    std::optional<text::Ipv4Address> physical_;
    std::atomic<int> status_calls_{0};
    std::atomic<int> address_calls_{0};
};

// The servers of one test binary, started once in its private namespace.
struct SpeedServers {
    std::filesystem::path dir;
    TestPki pki;
    UnboundServer unbound;
    ChildProcess speed_server;
    int speed_server_pid = 0;
    std::uint16_t port = 0;

    // `host_address`: what the speed-test host resolves to. `server_prefix`:
    // words run before the server (such as "unshare -n --"); `server_args`
    // are added after its own.
    static Result<SpeedServers> start(const std::string& host_address,
                                      std::vector<std::string> server_prefix = {},
                                      std::vector<std::string> server_args = {}) {
        char pattern[] = "/tmp/zolve-speed-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) {
            return fail("mkdtemp failed");
        }
        const std::filesystem::path dir = made;
        const std::string host(speed_test_host());
        auto pki = TestPki::make(dir, {host});
        if (!pki) {
            return fail(std::move(pki.error()));
        }
        auto unbound =
            UnboundServer::start(dir, *pki, {fmt::format("{}. 60 IN A {}", host, host_address)});
        if (!unbound) {
            return fail(std::move(unbound.error()));
        }
        std::vector<std::string> argv = std::move(server_prefix);
        for (std::string word :
             {std::string("/usr/bin/python3"), std::string(ZOLVE_SPEED_TEST_SERVER),
              std::string("--cert"), pki->server_cert.string(), std::string("--key"),
              pki->server_key.string()}) {
            argv.push_back(std::move(word));
        }
        argv.insert(argv.end(), server_args.begin(), server_args.end());
        auto process = ChildProcess::start(argv);
        if (!process) {
            return fail(std::move(process.error()));
        }
        SpeedServers servers{dir, *pki, std::move(*unbound), std::move(*process)};
        auto pid_line = servers.speed_server.read_line(10000);
        if (!pid_line || std::sscanf(pid_line->c_str(), "pid %d", &servers.speed_server_pid) != 1) {
            return fail("the speed-test server did not start");
        }
        return servers;
    }

    // Waits for "ready PORT" (after the devices appeared, with --devices).
    Result<void> wait_ready() {
        auto line = speed_server.read_line(20000);
        unsigned port_read = 0;
        if (!line || std::sscanf(line->c_str(), "ready %u", &port_read) != 1) {
            return fail("the speed-test server is not ready: {}", line ? *line : line.error());
        }
        port = static_cast<std::uint16_t>(port_read);
        return ok();
    }

    std::string url(std::string_view path) const {
        return fmt::format("https://{}:{}{}", speed_test_host(), port, path);
    }

    ~SpeedServers() {
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    SpeedServers(std::filesystem::path dir_in, TestPki pki_in, UnboundServer unbound_in,
                 ChildProcess speed_server_in)
        : dir(std::move(dir_in)),
          pki(std::move(pki_in)),
          unbound(std::move(unbound_in)),
          speed_server(std::move(speed_server_in)) {}
    SpeedServers(SpeedServers&& other) noexcept
        : dir(std::exchange(other.dir, {})),
          pki(std::move(other.pki)),
          unbound(std::move(other.unbound)),
          speed_server(std::move(other.speed_server)),
          speed_server_pid(other.speed_server_pid),
          port(other.port) {}
    SpeedServers& operator=(SpeedServers&&) = delete;
};

// The resolver of the desktop program, asking our unbound over DoH only.
inline dns::DohResolver doh_resolver(const TestPki& pki) {
    auto upstream = std::make_shared<dns::RealUpstream>(
        dns::RealUpstreamOptions{std::chrono::milliseconds(5000), pki.ca_cert.string()});
    dns::ResolverSettings settings;
    settings.servers = std::make_shared<const std::vector<dns::DnsServer>>(
        std::vector<dns::DnsServer>{*dns::parse_server_spec(
            fmt::format("https://doh.test:{}/dns-query#127.0.0.11", UnboundServer::kHttpsPort))});
    return dns::DohResolver(std::move(upstream), time::real_time(), std::move(settings));
}

// Builds clients that trust the test CA, counting the builds.
struct CountingBuilder {
    std::string ca_file;
    std::shared_ptr<std::atomic<int>> builds = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> refuse = std::make_shared<std::atomic<bool>>(false);

    Result<HttpClient> operator()(HttpClientConfig config) const {
        if (refuse->load()) {
            return fail("refused by the test builder");
        }
        ++*builds;
        config.ca_file = ca_file;
        return HttpClient::build(std::move(config));
    }
};

// What the speed-test server recorded since the last script.
inline nlohmann::json server_requests(const HttpClient& client, async::Runtime& runtime,
                                      const SpeedServers& servers) {
    OutgoingRequest request{"GET",
                            *parse_request_url(servers.url("/__control/stats")),
                            {},
                            std::nullopt,
                            std::chrono::milliseconds(5000)};
    auto response = runtime.block_on(client.send(std::move(request)));
    if (!response || response->status != 200) {
        ADD_FAILURE() << "no stats from the speed-test server";
        return nlohmann::json::array();
    }
    return nlohmann::json::parse(response->body)["requests"];
}

// Resets the server's request count and scripts its answers
// ("status=8:503&delay=*:100").
inline void script_server(const HttpClient& client, async::Runtime& runtime,
                          const SpeedServers& servers, std::string_view query = "") {
    OutgoingRequest request{
        "GET",
        *parse_request_url(servers.url(fmt::format("/__control/script?{}", query))),
        {},
        std::nullopt,
        std::chrono::milliseconds(5000)};
    auto response = runtime.block_on(client.send(std::move(request)));
    ASSERT_TRUE(response && response->status == 200) << "the speed-test server took no script";
}

// The fixture of a speed-test binary: the servers, started once in its
// private namespace (the derived SetUpTestSuite starts them and hands them to
// keep_ready), and for each test a runtime with `threads`, a resolver over
// the servers' DoH, a counting builder that trusts the test CA, a fake
// backend and a control client (built outside the count) that scripts the
// server afresh.
class SpeedServersTest : public ::testing::Test {
  protected:
    explicit SpeedServersTest(async::RuntimeOptions threads)
        : runtime_(*async::Runtime::start(threads)) {}

    // Waits for the started servers and keeps them, or keeps why they are
    // missing for every test to report.
    static void keep_ready(Result<SpeedServers> servers) {
        if (!servers) {
            setup_error_ = servers.error();
            return;
        }
        if (auto ready = servers->wait_ready(); !ready) {
            setup_error_ = ready.error();
            return;
        }
        servers_ = new SpeedServers(std::move(*servers));
    }
    static void TearDownTestSuite() {
        delete servers_;
        servers_ = nullptr;
    }

    // A derived SetUp calls this first and stops if the test is already
    // skipped or failed.
    void SetUp() override {
        ZOLVE_REQUIRE_NETNS();
        ASSERT_NE(servers_, nullptr) << setup_error_;
        builder_.ca_file = servers_->pki.ca_cert.string();
        HttpClientConfig config = http_client_builder(resolver_);
        config.ca_file = servers_->pki.ca_cert.string();
        control_ = *HttpClient::build(std::move(config));
        script("");
    }
    bool set_up_stopped() const { return IsSkipped() || HasFatalFailure(); }

    void script(std::string_view query) { script_server(*control_, *runtime_, *servers_, query); }
    nlohmann::json requests() { return server_requests(*control_, *runtime_, *servers_); }

    static inline SpeedServers* servers_ = nullptr;
    static inline std::string setup_error_;

    std::unique_ptr<async::Runtime> runtime_;
    dns::DohResolver resolver_ = doh_resolver(servers_ != nullptr ? servers_->pki : TestPki{});
    CountingBuilder builder_;
    std::ostringstream log_;
    std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
    std::optional<HttpClient> control_;
};

}  // namespace zolve::transport::testing
