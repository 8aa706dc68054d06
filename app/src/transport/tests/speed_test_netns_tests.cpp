#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "speed_test_fixture.hpp"
#include "zolve/commands/app_state.hpp"
#include "zolve/commands/command_table.hpp"
#include "zolve/testing/shell.hpp"
#include "zolve/testing/system_resolver_stand_in.hpp"
#include "zolve/transport/speed_test.hpp"
#include "zolve/transport/speed_test_command_rows.hpp"

namespace zolve::transport {
namespace {

using namespace std::chrono_literals;
using namespace zolve::transport::testing;
using protocol::VpnStatus;
using ::testing::HasSubstr;

// This address is held by lo, so device_holding finds a device for it and no log line is written.
constexpr text::Ipv4Address kLoopback{{127, 0, 0, 1}};
// The physical adapter's address where both paths run at once. Connected, the
// path through the VPN leaves from the tunnel's address, never from the
// physical one; and the kernel lets a socket that binds no device take the
// very address pair of one bound to a device, so two clients leaving from
// one address can meet in one connection, which then stalls.
constexpr text::Ipv4Address kPhysicalBesideLoopback{{127, 0, 0, 2}};

class SpeedTestTest : public SpeedServersTest {
  protected:
    SpeedTestTest() : SpeedServersTest({3, 2}) {}

    static void SetUpTestSuite() {
        if (zolve::testing::in_private_netns()) {
            keep_ready(SpeedServers::start("127.0.0.1"));
            ASSERT_TRUE(zolve::testing::sh("ip addr add 127.0.0.2/32 dev lo"));
        }
    }

    // The base SetUp may have skipped the test or found servers_ null; nothing that needs the
    // servers is built in either case.
    void SetUp() override {
        SpeedServersTest::SetUp();
        if (set_up_stopped()) {
            return;
        }
        // device_holding maps the physical address to the device that holds it, so the bypass
        // client can be bound to that device. log_ collects the clients' diagnostic lines, which
        // several tests expect to be empty.
        clients_.emplace(resolver_, SpeedTestClientsOptions{builder_, &device_holding, &log_});
        state_.manage(*clients_);
        state_.manage(std::shared_ptr<vpn::VpnBackend>(backend_));
    }

    void TearDown() override {
        EXPECT_TRUE(zolve::testing::system_lookups().empty()) << "the system resolver was asked";
    }

    // Runs the command's row as the dispatcher would.
    commands::InvokeReply invoke(std::string_view command, const nlohmann::json& args) {
        // Arguments go through PageArgs::parse from their JSON text, exactly as dispatched.
        // std::get assumes every speed-test row holds a TaskBody and throws if one does not.
        for (commands::CommandRow& row : speed_test_command_rows()) {
            if (row.name == command) {
                auto page_args = commands::PageArgs::parse(row.name, args.dump());
                EXPECT_TRUE(page_args) << page_args.error();
                auto& body = std::get<commands::TaskBody>(row.body);
                return runtime_->block_on(body(commands::CommandInput{&state_, *page_args}));
            }
        }
        // An unknown command name is a test failure, and the default reply returned has ok false.
        ADD_FAILURE() << "no row " << command;
        return {};
    }
    static std::string message(std::string_view text) { return nlohmann::json(text).dump(); }

    // By default this measures a zero-byte download through the VPN with a 10 s time-out. The
    // parsed reply is an array of samples, or null when the measurement failed.
    nlohmann::json latency(std::uint64_t count, std::uint64_t timeout_ms = 10000,
                           bool bypass = false, std::string url = "") {
        auto reply = invoke("speed_latency", {{"url", url.empty() ? down(0) : url},
                                              {"count", count},
                                              {"timeoutMs", timeout_ms},
                                              {"bypassVpn", bypass}});
        EXPECT_TRUE(reply.ok) << reply.json;
        return nlohmann::json::parse(reply.json);
    }
    // Like latency, but the parsed reply is an object with firstByteMs and totalMs, or null on
    // failure.
    nlohmann::json probe(std::string url, std::uint64_t upload_bytes,
                         std::uint64_t timeout_ms = 20000, bool bypass = false) {
        auto reply = invoke("speed_probe", {{"url", std::move(url)},
                                            {"uploadBytes", upload_bytes},
                                            {"timeoutMs", timeout_ms},
                                            {"bypassVpn", bypass}});
        EXPECT_TRUE(reply.ok) << reply.json;
        return nlohmann::json::parse(reply.json);
    }
    // down and up read only the static servers_, so they can stay static.
    static std::string down(std::uint64_t bytes) {
        return servers_->url(fmt::format("/__down?bytes={}", bytes));
    }
    static std::string up() { return servers_->url("/__up"); }

    std::optional<SpeedTestClients> clients_;
    commands::AppState state_;
};

// Each refused URL fails both commands with a message starting with the expected text. The http
// scheme, another host, and a host that only begins with the speed-test host are "blocked", while
// unparsable text is "invalid". Afterwards the server has seen no request and the builder has made
// no client, so the URL check runs before anything is built or sent.
TEST_F(SpeedTestTest, RefusedUrlsFailBothCommandsAndSendNothing) {
    const std::string host(speed_test_host());
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {fmt::format("http://{}/__down?bytes=0", host),
         fmt::format("blocked speed test URL: http://{}/__down?bytes=0", host)},
        {"https://other.example.test/__down?bytes=0",
         "blocked speed test URL: https://other.example.test/__down?bytes=0"},
        {fmt::format("https://{}.other.test/__up", host),
         fmt::format("blocked speed test URL: https://{}.other.test/__up", host)},
        {"not a url", "invalid speed test URL: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        for (const char* command : {"speed_latency", "speed_probe"}) {
            auto reply = invoke(command, {{"url", c.url},
                                          {"count", 1},
                                          {"uploadBytes", 0},
                                          {"timeoutMs", 5000},
                                          {"bypassVpn", false}});
            EXPECT_FALSE(reply.ok);
            const std::string text = nlohmann::json::parse(reply.json).get<std::string>();
            EXPECT_TRUE(text.starts_with(c.expected)) << text;
        }
    }
    // Upper case in the URL's host is the same host; the check is exact otherwise.
    std::string upper_host = host;
    // The host is upper-cased by hand to show the host comparison ignores case, while the port,
    // path and query do not affect admission.
    for (char& c : upper_host) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    auto upper = check_speed_test_url(fmt::format("HTTPS://{}:8443/x?y", upper_host));
    EXPECT_TRUE(upper) << upper.error();
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(*builder_.builds, 0);
}

// A missing key reports "missing required key", and a key of the wrong type reports "invalid
// args". Even with url, uploadBytes and timeoutMs present, the missing bypassVpn is still found.
TEST_F(SpeedTestTest, ArgumentsAreCheckedInTheTablesOrder) {
    struct Case {
        const char* command;
        nlohmann::json args;
        std::string expected;
    };
    const Case cases[] = {
        {"speed_latency",
         {{"count", 1}, {"timeoutMs", 1}, {"bypassVpn", false}},
         "command speed_latency missing required key url"},
        {"speed_latency",
         {{"url", "x"}, {"count", -1}, {"timeoutMs", 1}, {"bypassVpn", false}},
         "invalid args `count` for command `speed_latency`: "},
        {"speed_probe",
         {{"url", "x"}, {"uploadBytes", 0}, {"timeoutMs", 1}},
         "command speed_probe missing required key bypassVpn"},
        {"speed_probe",
         {{"url", "x"}, {"uploadBytes", 0}, {"timeoutMs", 1}, {"bypassVpn", "yes"}},
         "invalid args `bypassVpn` for command `speed_probe`: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto reply = invoke(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_THAT(nlohmann::json::parse(reply.json).get<std::string>(),
                    ::testing::StartsWith(c.expected));
    }
    // A status_calls count of zero shows that argument checking ends the command before the
    // backend is asked anything.
    EXPECT_EQ(backend_->status_calls(), 0);
}

// A count of 500 yields 50 samples, and the server sees 51 requests: one warm-up plus 50 timed. A
// count of 0 returns an empty array but still sends the warm-up.
TEST_F(SpeedTestTest, LatencyTakesAtMostFiftySamplesAfterOneWarmUp) {
    const nlohmann::json fifty = latency(500);
    ASSERT_TRUE(fifty.is_array()) << fifty;
    EXPECT_EQ(fifty.size(), 50u);
    for (const auto& sample : fifty) {
        EXPECT_TRUE(sample.is_number());
        EXPECT_GT(sample.get<double>(), 0.0);
    }
    EXPECT_EQ(requests().size(), 51u);

    script("");
    EXPECT_EQ(latency(0), nlohmann::json::array());
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(SpeedTestTest, MeasurementFailuresAnswerNullWithoutALogLine) {
    // "status=*:503" makes the server answer 503 to every request, so latency and both probe
    // directions answer null.
    script("status=*:503");
    EXPECT_TRUE(latency(3).is_null());
    EXPECT_TRUE(probe(down(1000), 0).is_null());
    EXPECT_TRUE(probe(up(), 1000).is_null());

    // The deadline passes during the seventh of ten timed requests (request
    // 8, after the warm-up): no samples come back, not the six taken.
    script("delay=8:6000");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(latency(10, 2500).is_null());
    // Staying under 5000 ms shows the command gave up at its 2500 ms deadline rather than waiting
    // out the scripted 6000 ms delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
    EXPECT_EQ(requests().size(), 8u);

    // A time-out of 0 has passed before anything is sent.
    script("");
    EXPECT_TRUE(latency(3, 0).is_null());
    EXPECT_TRUE(probe(down(10), 0, 0).is_null());
    EXPECT_TRUE(requests().empty());

    // A probe's time-out covers the body.
    script("");
    // A 4 << 30 byte body (4294967296 bytes) cannot arrive within 300 ms, so the null shows the
    // time-out also covers reading the body, not just the head. None of these failures writes to
    // the log.
    EXPECT_TRUE(probe(down(std::uint64_t{4} << 30), 0, 300).is_null());
    EXPECT_EQ(log_.str(), "");
}

// "delay=1:300" holds the first request for 300 ms, so firstByteMs must be at least 300 and
// totalMs at least firstByteMs. Finding "{\"firstByteMs\":" at offset 0 checks that firstByteMs is
// the object's first key.
TEST_F(SpeedTestTest, ProbeTimesTheHeadAndTheWholeTransfer) {
    script("delay=1:300");
    const nlohmann::json download = probe(down(5'000'000), 0);
    ASSERT_TRUE(download.is_object()) << download;
    EXPECT_EQ(download.dump().find("{\"firstByteMs\":"), 0u) << download;
    const double first = download["firstByteMs"].get<double>();
    EXPECT_GE(first, 300.0);
    EXPECT_GE(download["totalMs"].get<double>(), first);
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["body_bytes"], 0);
}

// 64'000'001 bytes is refused with an error text before anything is sent. Exactly 64'000'000 goes
// out as a POST whose body the server counts and finds to be all zero bytes.
TEST_F(SpeedTestTest, UploadIsCappedAtSixtyFourMillionZeroBytes) {
    auto over = invoke(
        "speed_probe",
        {{"url", up()}, {"uploadBytes", 64'000'001}, {"timeoutMs", 20000}, {"bypassVpn", false}});
    EXPECT_EQ(over, commands::InvokeReply::error_text("upload of 64000001 bytes is over 64000000"));
    EXPECT_TRUE(requests().empty());

    const nlohmann::json result = probe(up(), 64'000'000, 60000);
    ASSERT_TRUE(result.is_object()) << result;
    auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["body_bytes"], 64'000'000);
    EXPECT_EQ(seen[0]["body_zeros"], true);
    EXPECT_LE(result["firstByteMs"].get<double>(), result["totalMs"].get<double>());
}

// Each step runs one latency command without bypass and one with it. The first use builds two
// clients, and each later change of status or physical address adds two more, so both are always
// rebuilt together. Six steps times two commands gives the 12 status and 12 address calls, so the
// backend is asked on every command even when nothing changed.
TEST_F(SpeedTestTest, ClientsAreRebuiltTogetherWhenStatusOrAddressChanges) {
    struct Step {
        const char* what;
        VpnStatus status;
        std::optional<text::Ipv4Address> physical;
        int builds_after;
    };
    const Step steps[] = {
        {"first use", VpnStatus::Disconnected, std::nullopt, 2},
        {"unchanged", VpnStatus::Disconnected, std::nullopt, 2},
        {"status changed", VpnStatus::Connected, std::nullopt, 4},
        {"address appeared", VpnStatus::Connected, kLoopback, 6},
        {"unchanged again", VpnStatus::Connected, kLoopback, 6},
        {"address gone", VpnStatus::Connected, std::nullopt, 8},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        backend_->set(step.status, step.physical);
        for (const bool bypass : {false, true}) {
            EXPECT_EQ(latency(1, 10000, bypass).size(), 1u);
        }
        EXPECT_EQ(*builder_.builds, step.builds_after);
    }
    // Both always asked, once per command.
    EXPECT_EQ(backend_->status_calls(), 12);
    EXPECT_EQ(backend_->address_calls(), 12);
    // The loopback address is held by lo: bound to both, no log line.
    EXPECT_EQ(log_.str(), "");

    // A failed rebuild is the command's failure; the old entry stays.
    builder_.refuse->store(true);
    backend_->set(VpnStatus::Disconnected, std::nullopt);
    EXPECT_EQ(invoke("speed_latency",
                     {{"url", down(0)}, {"count", 1}, {"timeoutMs", 5000}, {"bypassVpn", false}}),
              commands::InvokeReply::error_text("refused by the test builder"));
    // This is the state the kept entry was built for (Connected, no address), so no build is
    // needed. The command succeeds even though the builder still refuses, and the count stays at
    // 8.
    backend_->set(VpnStatus::Connected, std::nullopt);
    EXPECT_EQ(latency(1).size(), 1u);
    EXPECT_EQ(*builder_.builds, 8);
}

TEST_F(SpeedTestTest, AnAddressNoDeviceHoldsIsBoundAloneWithOneLine) {
    SpeedTestClients clients(
        resolver_,
        SpeedTestClientsOptions{
            builder_, [](const text::Ipv4Address&) { return std::optional<std::string>(); },
            &log_});
    ASSERT_TRUE(clients.client_for(VpnStatus::Connected, kLoopback, true));
    ASSERT_TRUE(clients.client_for(VpnStatus::Connected, kLoopback, false));
    EXPECT_EQ(log_.str(),
              "speed test: no network device holds 127.0.0.1; the requests around the VPN are "
              "bound to that address only\n");
    EXPECT_EQ(device_holding(kLoopback), std::optional<std::string>("lo"));
    EXPECT_EQ(device_holding(text::Ipv4Address{{192, 0, 2, 77}}), std::nullopt);
}

// The address stays the same, but the device reported for it changes from eth0 to wlan0. The
// repeated call with eth0 builds nothing (count 2), while the change rebuilds both clients (count
// 4).
TEST_F(SpeedTestTest, TheAddressOnAnotherDeviceRebuildsTheClients) {
    auto holder = std::make_shared<std::string>("eth0");
    SpeedTestClients clients(resolver_, SpeedTestClientsOptions{builder_,
                                                                [holder](const text::Ipv4Address&) {
                                                                    return std::optional(*holder);
                                                                },
                                                                &log_});
    ASSERT_TRUE(clients.client_for(VpnStatus::Connected, kLoopback, true));
    ASSERT_TRUE(clients.client_for(VpnStatus::Connected, kLoopback, true));
    EXPECT_EQ(*builder_.builds, 2);
    *holder = "wlan0";
    ASSERT_TRUE(clients.client_for(VpnStatus::Connected, kLoopback, true));
    EXPECT_EQ(*builder_.builds, 4);
}

// Each round spawns every row in both bypass modes at once on the shared clients. Every reply must
// be ok and non-null. After three rounds only two clients have been built, so concurrent commands
// reuse the same clients rather than building their own.
TEST_F(SpeedTestTest, LatencyAndProbeRunAtOnceOnSharedClients) {
    backend_->set(VpnStatus::Connected, kPhysicalBesideLoopback);
    for (int round = 0; round < 3; ++round) {
        std::vector<async::TaskHandle<commands::InvokeReply>> tasks;
        for (const commands::CommandRow& row : speed_test_command_rows()) {
            const bool is_probe = row.name == "speed_probe";
            for (const bool bypass : {false, true}) {
                // One argument object serves every row, carrying count and uploadBytes together.
                // Because the parse below is dereferenced directly, each row must accept the
                // other's keys.
                nlohmann::json args = {{"url", is_probe ? down(2'000'000) : down(0)},
                                       {"count", 5},
                                       {"uploadBytes", 0},
                                       {"timeoutMs", 20000},
                                       {"bypassVpn", bypass}};
                auto page_args = *commands::PageArgs::parse(row.name, args.dump());
                tasks.push_back(runtime_->spawn(std::get<commands::TaskBody>(row.body)(
                    commands::CommandInput{&state_, std::move(page_args)})));
            }
        }
        for (auto& task : tasks) {
            auto joined = task.join_blocking();
            ASSERT_TRUE(joined);
            const commands::InvokeReply& reply = *joined;
            ASSERT_TRUE(reply.ok) << reply.json;
            EXPECT_FALSE(nlohmann::json::parse(reply.json).is_null()) << reply.json;
        }
    }
    EXPECT_EQ(*builder_.builds, 2);
}

}  // namespace
}  // namespace zolve::transport
