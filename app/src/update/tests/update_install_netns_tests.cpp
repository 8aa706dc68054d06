/*
 * Tests the updater end to end inside a private network namespace. A Python HTTPS server serves
 * files under a temporary root, using a test PKI and a minisign key. It is started once per suite,
 * and a scripted DoH upstream resolves doh.test to 127.0.0.1. Each case builds an Updater from
 * settings() with three test hooks: a starter that records what would be handed over, a quit hook
 * that counts requests, and a string stream for diagnostics. The server records requested paths,
 * which server_log() fetches. Suite-level failures are stored in setup_error_ and reported by
 * every case's SetUp instead of crashing the suite.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "minisign_fixture.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/base/json_reader.hpp"
#include "zolve/commands/command_table.hpp"
#include "zolve/testing/netns.hpp"
#include "zolve/testing/scripted_resolver.hpp"
#include "zolve/testing/test_servers.hpp"
#include "zolve/update/download_limited.hpp"
#include "zolve/update/manifest.hpp"
#include "zolve/update/update_install.hpp"

namespace zolve::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::SigningKey;
using ::testing::StartsWith;
using testing::write_file;
using zolve::testing::records;

constexpr const char* kInstalled = "1.6.1";

// What the privileged step was handed, across calls and threads.
struct Launches {
    // Guards versions and inputs, since concurrent installs may call the starter from different
    // runtime threads.
    std::mutex mutex;
    std::vector<std::string> versions;
    std::vector<std::string> inputs;
    // Applied before reading, it keeps a hand-over in progress long enough for a second call to
    // overlap it.
    std::chrono::milliseconds delay{0};

    PackageStarter starter() {
        return [this](const PackageStart& start) -> Result<void> {
            std::this_thread::sleep_for(delay);
            std::string input;
            char buffer[65536];
            ssize_t got = 0;
            while ((got = read(start.package_fd, buffer, sizeof buffer)) > 0) {
                input.append(buffer, static_cast<std::size_t>(got));
            }
            std::lock_guard lock(mutex);
            versions.push_back(start.version);
            inputs.push_back(std::move(input));
            return ok();
        };
    }
};

// A stream that several calls may write lines to at once (the updater
// writes each line whole under its own lock).
struct Diagnostics {
    std::ostringstream stream;
    // Splits the accumulated text on newlines, so each line the updater wrote becomes one element.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(stream.str());
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }
};

class UpdateInstallTest : public ::testing::Test {
  protected:
    // Outside a private namespace it returns at once; the per-case netns requirement in SetUp then
    // governs those cases. The CA file, signing key, server and port are shared by all cases,
    // because starting them is slow.
    static void SetUpTestSuite() {
        if (!zolve::testing::in_private_netns()) {
            return;
        }
        char pattern[] = "/tmp/zolve-update-install-test-XXXXXX";
        dir_ = mkdtemp(pattern);
        fs::create_directories(dir_ / "pki");
        auto pki = zolve::testing::TestPki::make(dir_ / "pki");
        if (!pki) {
            setup_error_ = pki.error();
            return;
        }
        ca_file_ = pki->ca_cert.string();
        key_ = new SigningKey(dir_ / "keys", "maker");
        if (!key_->ok()) {
            setup_error_ = "minisign -G failed";
            return;
        }
        fs::create_directories(dir_ / "root");
        auto process = zolve::testing::ChildProcess::start(
            {"/usr/bin/python3", ZOLVE_UPDATE_TEST_SERVER, "--cert", pki->server_cert.string(),
             "--key", pki->server_key.string(), "--root", (dir_ / "root").string()});
        // The server announces itself with a first line of the form "ready <port>". Anything else,
        // including no line, leaves setup_error_ set.
        auto line = process ? process->read_line(10000) : Result<std::string>(fail("no start"));
        std::istringstream words(line ? *line : "");
        std::string ready;
        words >> ready >> port_;
        if (ready != "ready") {
            setup_error_ = "the update test server did not start";
            return;
        }
        // The child is moved to the heap so it lives in a static until TearDownTestSuite deletes
        // it.
        server_ = new zolve::testing::ChildProcess(std::move(*process));
        lay_out_server();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete key_;
        server_ = nullptr;
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }

    static std::string url(std::string_view path) {
        return fmt::format("https://doh.test:{}{}", port_, path);
    }

    static void put(std::string_view path, std::string_view bytes) {
        // The leading slash is dropped because appending an absolute path to an fs::path replaces
        // it rather than nesting under root.
        const fs::path file = dir_ / "root" / path.substr(1);
        fs::create_directories(file.parent_path());
        write_file(file, bytes);
    }

    // Builds the object form of a manifest: a version, notes, and one platform entry with the
    // package url and its signature text.
    static std::string manifest(std::string_view version, std::string_view platform,
                                std::string_view package_path, const std::string& signature) {
        return nlohmann::json{
            {"version", version},
            {"notes", "n"},
            {"platforms", {{platform, {{"url", url(package_path)}, {"signature", signature}}}}}}
            .dump();
    }

    // The packages, signatures and manifests the cases ask for.
    static void lay_out_server() {
        package_ = "package 1.7.0 " + std::string(100000, 'b');
        // The signature covers the package and the name signed_package_name gives for 1.7.0. That
        // name is what the direct way compares against the page's version.
        const std::string signature = key_->sign(package_, signed_package_name("1.7.0"));
        put("/pkg/good.deb", package_);
        put("/pkg/good.deb.sig", signature);
        put("/pkg/binary-sig.deb", package_);
        // A signature file holding non-text bytes, so reading the signature fails before
        // verification.
        put("/pkg/binary-sig.deb.sig", "\xff\xfe");
        // The leading v in "v1.7.0" is accepted, since this manifest installs.
        put("/m/good.json", manifest("v1.7.0", "linux-x86_64", "/pkg/good.deb", signature));
        // The array form carries version and platforms by position, with unused slots null, and it
        // must install just like the object form.
        put("/m/array.json",
            nlohmann::json::array(
                {"1.7.0",
                 nullptr,
                 nullptr,
                 {{"linux-x86_64", {{"url", url("/pkg/good.deb")}, {"signature", signature}}}}})
                .dump());
        // Cut-off JSON and a duplicated key must both be refused as invalid manifests.
        put("/m/bad.json", "{\"version\":");
        put("/m/duplicate.json", R"({"version":"1.7.0","version":"1.7.0","platforms":{}})");
        // Refused as having nothing newer: no linux entry, a version equal to or below the
        // installed 1.6.1, or a prerelease of it.
        put("/m/windows.json", manifest("1.7.0", "windows-x86_64", "/pkg/good.deb", signature));
        put("/m/equal.json", manifest("1.6.1", "linux-x86_64", "/pkg/good.deb", signature));
        put("/m/lower.json", manifest("1.6.0", "linux-x86_64", "/pkg/good.deb", signature));
        put("/m/pre.json", manifest("1.6.1-rc.1", "linux-x86_64", "/pkg/good.deb", signature));
        // An http package url must be refused before anything is downloaded.
        put("/m/http.json",
            nlohmann::json{{"version", "1.7.0"},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", fmt::format("http://doh.test:{}/pkg/good.deb", port_)},
                               {"signature", signature}}}}}}
                .dump());
        // Exactly 1000 bytes: a 1000-byte limit accepts it and a 999-byte limit refuses it.
        put("/sized/limit", std::string(1000, 's'));
    }

    void SetUp() override {
        ZOLVE_REQUIRE_NETNS();
        ASSERT_TRUE(setup_error_.empty()) << setup_error_;
        // doh.test gets an A answer and an empty AAAA answer, so the client connects over IPv4 to
        // the local server.
        upstream_->script("doh.test", dns::RecordType::A, {records({"127.0.0.1"})});
        upstream_->script("doh.test", dns::RecordType::AAAA, {records({})});
        // Cases share the suite directory, so a counter gives each case its own updates folder.
        updates_ = dir_ / ("updates-" + std::to_string(++case_number_));
        server_log();  // starts each case with an empty log
    }

    transport::HttpClient client() const {
        transport::HttpClientConfig config = transport::http_client_builder(resolver_);
        config.ca_file = ca_file_;
        // A fresh client each time trusts the test CA and resolves through this case's scripted
        // upstream.
        return *transport::HttpClient::build(std::move(config));
    }

    // The paths the server was asked for since the last look.
    std::vector<std::string> server_log() {
        // This goes through download_limited with the manifest profile, so fetching the log adds
        // nothing to the log itself.
        auto body = runtime_->block_on(
            download_limited(client(), *time::real_time(), url("/__log"), kManifestProfile));
        if (!body) {
            ADD_FAILURE() << body.error();
            return {};
        }
        return nlohmann::json::parse(*body).get<std::vector<std::string>>();
    }

    // The hooks capture launches_ and quits_ by this pointer or this object, so the Updater must
    // not outlive the test fixture.
    UpdaterSettings settings(std::string manifest_urls) {
        UpdaterSettings s;
        s.manifest_urls = std::move(manifest_urls);
        s.public_key = key_->key_text();
        s.installed_version = kInstalled;
        s.updates_folder = updates_;
        s.launch.starter = launches_.starter();
        s.quit.request_quit = [this] {
            ++quits_;
        };
        s.diagnostics = &diagnostics_.stream;
        return s;
    }

    Result<void> install(const Updater& updater, std::optional<std::string> page_url,
                         std::optional<std::string> version) {
        return runtime_->block_on(
            updater.install(client(), std::move(page_url), std::move(version)));
    }

    static inline std::string setup_error_;
    static inline fs::path dir_;
    static inline std::string ca_file_;
    static inline SigningKey* key_ = nullptr;
    static inline zolve::testing::ChildProcess* server_ = nullptr;
    static inline std::uint16_t port_ = 0;
    static inline std::string package_;
    static inline int case_number_ = 0;

    std::unique_ptr<async::Runtime> runtime_ = *async::Runtime::start({2, 2});
    std::shared_ptr<zolve::testing::ScriptedUpstream> upstream_ =
        std::make_shared<zolve::testing::ScriptedUpstream>(time::real_time());
    dns::DohResolver resolver_ = zolve::testing::scripted_resolver(upstream_);
    fs::path updates_;
    Launches launches_;
    std::atomic<int> quits_{0};
    Diagnostics diagnostics_;
};

TEST_F(UpdateInstallTest, DownloadLimitedKeepsItsLimitsAndNamesItsFailures) {
    struct Case {
        std::string url;
        DownloadProfile profile;
        std::string expected;  // the body, or the start of the message
        bool ok;
    };
    // Generous limits where nothing should stall, so a loaded machine does not
    // trip them; the server's stalls last 5 s, well past the stall limit.
    const DownloadProfile roomy{10s, std::nullopt, 1000};
    const DownloadProfile stall{1s, std::nullopt, 1000};
    const Case cases[] = {
        {url("/sized/limit"), roomy, std::string(1000, 's'), true},
        {url("/sized/limit"),
         {10s, std::nullopt, 999},
         url("/sized/limit") + " is larger than the 999 byte limit",
         false},
        {url("/status/404"), roomy, url("/status/404") + " answered 404 Not Found", false},
        {url("/stall-head/x"), stall, url("/stall-head/x") + " stalled for 1s", false},
        {url("/stall-body/x"), stall, url("/stall-body/x") + " stalled for 1s", false},
        {url("/stall-body/x"),
         {4500ms, 2500ms, 1000},
         "download from " + url("/stall-body/x") + " failed: ",
         false},
        {"https://127.0.0.1:1/x", roomy, "could not reach https://127.0.0.1:1/x: ", false},
        {"http://doh.test/x", roomy,
         "blocked request: the 'http' scheme is not allowed, only https", false},
        {"not a url", roomy, "invalid request URL: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto body =
            runtime_->block_on(download_limited(client(), *time::real_time(), c.url, c.profile));
        ASSERT_EQ(body.has_value(), c.ok) << (body ? "" : body.error());
        if (c.ok) {
            EXPECT_EQ(*body, c.expected);
        } else {
            EXPECT_THAT(body.error(), StartsWith(c.expected));
        }
    }
    // seconds_text prints whole seconds without a fraction, and otherwise one decimal: 1500ms
    // gives 1.5s.
    EXPECT_EQ(seconds_text(20s), "20s");
    EXPECT_EQ(seconds_text(1500ms), "1.5s");
}

// manifest_lines counts the "update manifest: " diagnostic lines: one for each manifest url that
// failed in a case. The first case's 404 gives one, and the good manifest after it installs.
TEST_F(UpdateInstallTest, ManifestWayTriesEachUrlAndInstallsTheNewerPackage) {
    struct Case {
        std::vector<std::string> manifests;
        std::string error;  // empty: installed
        std::size_t manifest_lines;
    };
    const std::string no_newer = "there is no newer version to install";
    const Case cases[] = {
        {{"/status/404", "/m/good.json"}, "", 1},
        {{"/m/array.json"}, "", 0},
        {{"/m/bad.json"},
         "no update manifest could be fetched: " + url("/m/bad.json") +
             " is not a valid update manifest: ",
         1},
        {{"/m/duplicate.json", "/status/404"},
         "no update manifest could be fetched: " + url("/m/duplicate.json") +
             " is not a valid update manifest: ",
         2},
        {{"/m/windows.json"}, no_newer, 0},
        {{"/m/equal.json"}, no_newer, 0},
        {{"/m/lower.json"}, no_newer, 0},
        {{"/m/pre.json"}, no_newer, 0},
        {{"/m/http.json"}, "blocked request: the 'http' scheme is not allowed, only https", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifests.front());
        // The stream and the recorded versions are reset for each case. inputs is left to grow,
        // which is why the check reads only its last element.
        diagnostics_.stream.str("");
        launches_.versions.clear();
        std::string urls;
        for (const std::string& path : c.manifests) {
            urls += " " + url(path) + " ,";
        }
        Updater updater(settings(urls));
        const int quits_before = quits_;
        auto installed = install(updater, std::nullopt, std::nullopt);
        std::size_t manifest_lines = 0;
        for (const std::string& line : diagnostics_.lines()) {
            manifest_lines += line.starts_with("update manifest: ") ? 1u : 0u;
        }
        EXPECT_EQ(manifest_lines, c.manifest_lines);
        if (c.error.empty()) {
            ASSERT_TRUE(installed) << installed.error();
            ASSERT_EQ(launches_.versions, std::vector<std::string>{"1.7.0"});
            EXPECT_TRUE(launches_.inputs.back() == package_);
            // A successful hand-over requests the quit exactly once; a refusal requests none.
            EXPECT_EQ(quits_, quits_before + 1);
        } else {
            ASSERT_FALSE(installed);
            EXPECT_THAT(installed.error(), StartsWith(c.error));
            EXPECT_TRUE(launches_.versions.empty());
            EXPECT_EQ(quits_, quits_before);
            // Every refusal is also written to diagnostics as "update refused: " followed by the
            // same message.
            EXPECT_THAT(diagnostics_.lines(),
                        ::testing::Contains("update refused: " + installed.error()));
        }
    }
    // The page's url alone is ignored: the manifest way is taken.
    server_log();
    Updater updater(settings(url("/m/good.json")));
    ASSERT_TRUE(install(updater, url("/pkg/nothing-here.deb"), std::nullopt));
    EXPECT_EQ(server_log(), (std::vector<std::string>{"/m/good.json", "/pkg/good.deb"}));
}

// The page's version is trimmed of spaces and of leading v's, even two of them. A path-like
// version or one not above 1.6.1 is refused before any request. A version that differs from the
// signed name is caught only after the signature is fetched. The configured manifest is never
// fetched on this way.
TEST_F(UpdateInstallTest, DirectWayReadsThePagesVersionStrictly) {
    struct Case {
        std::string url;
        std::string version;
        std::string error;  // empty: installed as 1.7.0
        bool downloads;
    };
    const std::string good = url("/pkg/good.deb");
    const Case cases[] = {
        {good, "v1.7.0", "", true},
        {good, "vv1.7.0", "", true},
        {good, " 1.7.0 ", "", true},
        {good, "1.7.0/../x", "1.7.0/../x is not a version: ", false},
        {good, "1.6.1", "1.6.1 is not newer than the installed 1.6.1", false},
        {good, "1.7.1",
         "the installer was signed as Zolve_1.7.0_amd64.deb, not Zolve_1.7.1_amd64.deb", true},
        {url("/pkg/binary-sig.deb"), "1.7.0", url("/pkg/binary-sig.deb") + ".sig is not text",
         true},
        {fmt::format("http://doh.test:{}/pkg/good.deb", port_), "1.7.0",
         "blocked request: the 'http' scheme is not allowed, only https", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        launches_.versions.clear();
        Updater updater(settings(url("/m/equal.json")));
        auto installed = install(updater, c.url, c.version);
        if (c.error.empty()) {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ(launches_.versions, std::vector<std::string>{"1.7.0"});
        } else {
            ASSERT_FALSE(installed);
            EXPECT_THAT(installed.error(), StartsWith(c.error));
            EXPECT_TRUE(launches_.versions.empty());
        }
        EXPECT_EQ(server_log().empty(), !c.downloads) << "the server saw a request or not";
    }
}

TEST_F(UpdateInstallTest, RefusesWithoutItsBuildSettings) {
    struct Case {
        std::string urls;
        std::string key;
        std::string disabled_line;  // besides the missing-settings line
    };
    // A blank key and a url list holding only a separator both count as missing settings. A key
    // that fails to parse adds an earlier "updater disabled" line before the missing-settings
    // line.
    const Case cases[] = {
        {url("/m/good.json"), "  ", ""},
        {" , ", key_->key_text(), ""},
        {url("/m/good.json"), "bm90IGEga2V5",
         "updater disabled: the update public key is invalid: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.urls + c.key);
        diagnostics_.stream.str("");
        UpdaterSettings s = settings(c.urls);
        s.public_key = c.key;
        auto refused = install(Updater(std::move(s)), std::nullopt, std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "updates are not available in this build");
        auto lines = diagnostics_.lines();
        EXPECT_EQ(lines.back(),
                  "updater disabled: this build has no ZOLVE_UPDATE_URLS / ZOLVE_UPDATER_PUBKEY");
        if (!c.disabled_line.empty()) {
            EXPECT_THAT(lines.front(), StartsWith(c.disabled_line));
        }
    }
    UpdaterSettings s = settings(url("/m/good.json"));
    // "1.6" lacks a patch part, so the installed version is refused before any request reaches the
    // server.
    s.installed_version = "1.6";
    auto odd = install(Updater(std::move(s)), std::nullopt, std::nullopt);
    ASSERT_FALSE(odd);
    EXPECT_THAT(odd.error(), StartsWith("the app version is not semver: "));
    EXPECT_TRUE(server_log().empty());
}

TEST_F(UpdateInstallTest, OnlyOneCallHandsOver) {
    // The 300ms delay keeps the first hand-over in progress while the second call arrives, so
    // exactly one of them reaches the starter.
    launches_.delay = 300ms;
    Updater updater(settings(url("/m/good.json")));
    auto first = runtime_->spawn(updater.install(client(), std::nullopt, std::nullopt));
    auto second = runtime_->spawn(updater.install(client(), std::nullopt, std::nullopt));
    // join_blocking's outer value reports that the task finished, and the inner Result is the
    // install outcome, hence a->has_value() below.
    auto a = first.join_blocking();
    auto b = second.join_blocking();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->has_value(), b->has_value()) << "one succeeds, one is refused";
    const auto& refused = a->has_value() ? *b : *a;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "an update is already being installed");
    EXPECT_EQ(launches_.versions.size(), 1u);
    EXPECT_EQ(quits_, 1);

    // Once the quit sequence has begun, nothing more is handed over.
    UpdaterSettings s = settings(url("/m/good.json"));
    // An updater that finds the quit already under way refuses with the same message as a
    // concurrent install.
    s.quit.quit_started = [] {
        return true;
    };
    auto late = install(Updater(std::move(s)), std::nullopt, std::nullopt);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "an update is already being installed");
    EXPECT_EQ(launches_.versions.size(), 1u);
}

TEST_F(UpdateInstallTest, DispatcherRowInstallsThenRequestsTheQuit) {
    auto updater = std::make_shared<const Updater>(settings(url("/m/good.json")));
    commands::AppState state;
    state.manage(client());
    commands::CommandDispatcher dispatcher(state, runtime_->executor());
    ASSERT_TRUE(dispatcher.add_rows(update_command_rows(updater)));
    const auto invoke = [&](std::string_view args) {
        // The responder fulfils the promise, and answer.get() blocks until the dispatcher replies,
        // so each invoke runs synchronously.
        auto promise = std::make_shared<std::promise<commands::InvokeReply>>();
        auto answer = promise->get_future();
        commands::InvokeCall call{"update_install", "main", std::move(*json::parse(args)),
                                  commands::Responder([promise](commands::InvokeReply reply) {
                                      promise->set_value(std::move(reply));
                                  })};
        EXPECT_TRUE(dispatcher.handle_invoke(call));
        return answer.get();
    };
    // Null url and version take the manifest way. The reply is JSON null, and the quit is
    // requested once the package is handed over.
    EXPECT_EQ(invoke(R"({"url":null,"version":null})"), commands::InvokeReply::null());
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(launches_.versions, std::vector<std::string>{"1.7.0"});
    // A number where a string is expected is refused as invalid args, with the message starting at
    // offset 1 of the reply's json text.
    EXPECT_EQ(invoke(R"({"version":5})").json.find("invalid args `version`"), 1u);
}

}  // namespace
}  // namespace zolve::update
