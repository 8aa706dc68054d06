// The updater's package download on loopback: download_limited's rate next to
// `curl -o /dev/null`, the one real run at the 300 MiB limit (and one byte
// over it), and the peak resident memory of a whole 300 MiB update. Runs in
// a private network namespace of its own; prints, asserts nothing.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../app/src/update/tests/minisign_fixture.hpp"
#include "zolve/base/async/runtime.hpp"
#include "zolve/testing/scripted_resolver.hpp"
#include "zolve/testing/test_servers.hpp"
#include "zolve/update/download_limited.hpp"
#include "zolve/update/manifest.hpp"
#include "zolve/update/update_install.hpp"

namespace fs = std::filesystem;
using namespace zolve;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kMarker = "ZOLVE_UPDATE_BENCH_NETNS";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes over 2^20, divided by seconds. For example, 300 MiB in 2.0 s gives 150 MiB/s.
double mib_per_second(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

// ru_maxrss is the process's high-water mark in kilobytes. It never falls, so each later reading
// includes every earlier peak.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// An empty file extended by resize_file. The new bytes read as zeros and take no disk blocks on
// file systems with holes, so building a 300 MiB package costs no writes.
void make_sparse(const fs::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
}

int run() {
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable array and not a
    // literal.
    char pattern[] = "/tmp/zolve-update-bench-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    fs::create_directories(dir / "pki");
    fs::create_directories(dir / "root" / "pkg");
    auto pki = testing::TestPki::make(dir / "pki");
    if (!pki) {
        std::fprintf(stderr, "test certificates: %s\n", pki.error().c_str());
        return 1;
    }
    const std::size_t limit = update::kPackageLimit;
    // Named as signed, and signed in place: nothing of it is read into
    // this process before the measured runs.
    const fs::path at_limit_file = dir / "root" / "pkg" / update::signed_package_name("1.7.0");
    make_sparse(at_limit_file, limit);
    // One byte past the limit, for the rejection case.
    make_sparse(dir / "root" / "pkg" / "over-limit.deb", limit + 1);
    update::testing::SigningKey key(dir / "keys", "bench");
    // The signature sits next to the package under the same name plus .sig.
    update::testing::write_file(at_limit_file.string() + ".sig", key.sign_file(at_limit_file));
    auto server = testing::ChildProcess::start(
        {"/usr/bin/python3", ZOLVE_UPDATE_TEST_SERVER, "--cert", pki->server_cert.string(), "--key",
         pki->server_key.string(), "--root", (dir / "root").string()});
    // The server is expected to print "ready PORT" as its first line. A missing line leaves the
    // stream empty, so ready stays empty and the check below fails.
    auto line = server ? server->read_line(10000) : Result<std::string>(fail("no start"));
    std::istringstream words(line ? *line : "");
    std::string ready;
    int port = 0;
    words >> ready >> port;
    if (ready != "ready") {
        std::fprintf(stderr, "the update test server did not start\n");
        return 1;
    }
    const auto url = [port](const char* path) {
        // Every request goes to doh.test on the server's port; the scripted resolver below maps
        // that name to loopback.
        return "https://doh.test:" + std::to_string(port) + path;
    };

    auto upstream = std::make_shared<testing::ScriptedUpstream>(time::real_time());
    upstream->script("doh.test", dns::RecordType::A, {testing::records({"127.0.0.1"})});
    upstream->script("doh.test", dns::RecordType::AAAA, {testing::records({})});
    dns::DohResolver resolver = testing::scripted_resolver(upstream);
    transport::HttpClientConfig config = transport::http_client_builder(resolver);
    // Trusts the test CA, which signed the server's certificate.
    config.ca_file = pki->ca_cert.string();
    auto client = *transport::HttpClient::build(std::move(config));
    auto runtime = *async::Runtime::start({2, 2});

    const std::string at_limit_url = url("/pkg/") + update::signed_package_name("1.7.0");
    std::printf("update download on loopback, %zu bytes (the 300 MiB limit)\n", limit);
    // The whole update first, so that its peak is not an earlier download's.
    const long rss_before = peak_rss_kib();
    update::UpdaterSettings update_settings;
    update_settings.manifest_urls = url("/unused.json");
    update_settings.public_key = key.key_text();
    update_settings.installed_version = "1.6.1";
    update_settings.updates_folder = dir / "updates";
    // Stands in for launching the installer: drains the handed descriptor in 1 MiB reads until end
    // of file or error, so the whole read-back is still paid for.
    update_settings.launch.starter = [](const update::PackageStart& handed) -> Result<void> {
        std::vector<char> buffer(1 << 20);
        while (read(handed.package_fd, buffer.data(), buffer.size()) > 0) {
        }
        return ok();
    };
    update::Updater updater(std::move(update_settings));
    auto start = Clock::now();
    // Installs straight from the package URL as version 1.7.0, over the installed 1.6.1.
    auto installed = runtime->block_on(updater.install(client, at_limit_url, std::string("1.7.0")));
    double took = seconds_since(start);
    std::printf("  whole update (download, verify, write, read back, hand over): %s, %.2f s\n",
                installed ? "done" : installed.error().c_str(), took);
    std::printf("  peak RSS: %.1f MiB before the update, %.1f MiB after it\n",
                static_cast<double>(rss_before) / 1024.0,
                static_cast<double>(peak_rss_kib()) / 1024.0);

    start = Clock::now();
    // A bare download of the same package, without verifying, writing or handing over.
    auto at_limit = runtime->block_on(update::download_limited(
        client, *time::real_time(), at_limit_url, update::kPackageProfile));
    took = seconds_since(start);
    std::printf("  download_limited at the limit: %s, %.2f s, %.1f MiB/s\n",
                at_limit ? "accepted" : at_limit.error().c_str(), took,
                mib_per_second(limit, took));

    // Expected to fail; "accepted (!)" marks the case where the limit let one extra byte through.
    auto over = runtime->block_on(update::download_limited(
        client, *time::real_time(), url("/pkg/over-limit.deb"), update::kPackageProfile));
    std::printf("  one byte over the limit: %s\n", over ? "accepted (!)" : over.error().c_str());

    // curl does not use the scripted resolver, so --resolve maps doh.test to loopback for it.
    const std::string curl = "curl -s -o /dev/null --cacert '" + pki->ca_cert.string() +
                             "' --resolve doh.test:" + std::to_string(port) + ":127.0.0.1 '" +
                             at_limit_url + "'";
    start = Clock::now();
    const int curl_status = std::system(curl.c_str());
    took = seconds_since(start);
    std::printf("  curl -o /dev/null: exit %d, %.2f s, %.1f MiB/s\n", curl_status, took,
                mib_per_second(limit, took));
    // The runtime stops before the folder is removed, so nothing it runs still holds files there.
    runtime->shutdown();
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    // Same re-exec as the marker check in the speed benchmark, but only argv[0] is passed on as
    // $0; other arguments are dropped.
    if (std::getenv(kMarker) == nullptr) {
        setenv(kMarker, "1", 1);
        // Loopback only, in a network namespace of our own.
        execlp("unshare", "unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\"", argv[0],
               static_cast<char*>(nullptr));
        std::perror("unshare");
        return 1;
    }
    return run();
}
