// systemd-resolved's side of the DNS settings, played on a private bus that
// stands in for the system bus (sd-bus reads DBUS_SYSTEM_BUS_ADDRESS).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "zolve/service/fakes/bus_server.hpp"
#include "zolve/service/fakes/private_bus.hpp"
#include "zolve/service/linux/network/dns_settings.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/testing/facility.hpp"
#include "zolve/testing/file_text.hpp"

namespace zolve::platform_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using service::fakes::PrivateBus;

// Answers resolved's three methods on the bus and records what it was asked.
class FakeResolved {
  public:
    // With refuse_dns set, SetLinkDNS is answered with AccessDenied, after the call has been
    // recorded.
    explicit FakeResolved(bool refuse_dns)
        : refuse_dns_(refuse_dns),
          server_({.path = "/org/freedesktop/resolve1", .names = {"org.freedesktop.resolve1"}},
                  on_call, this) {}
    FakeResolved(const FakeResolved&) = delete;
    FakeResolved& operator=(const FakeResolved&) = delete;

    bool ready() const { return server_.ready(); }
    // Returns a copy taken under the lock, because the server thread may still be appending.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    static int on_call(sd_bus_message* message, void* data, sd_bus_error* error) {
        auto& self = *static_cast<FakeResolved*>(data);
        const std::string member = sd_bus_message_get_member(message);
        std::string call = member;
        if (member == "SetLinkDNS") {
            std::int32_t link = 0, family = 0;
            const void* bytes = nullptr;
            std::size_t size = 0;
            sd_bus_message_read(message, "i", &link);
            sd_bus_message_enter_container(message, 'a', "(iay)");
            // Each entry is a (family, bytes) struct; enter_container returns 0 at the end of the
            // array, which ends the loop.
            while (sd_bus_message_enter_container(message, 'r', "iay") > 0) {
                sd_bus_message_read(message, "i", &family);
                sd_bus_message_read_array(message, 'y', &bytes, &size);
                sd_bus_message_exit_container(message);
                const auto* octets = static_cast<const unsigned char*>(bytes);
                call += " " + std::to_string(link) + " " + std::to_string(family);
                for (std::size_t i = 0; i < size; ++i) {
                    call += (i == 0 ? " " : ".") + std::to_string(octets[i]);
                }
            }
        } else if (member == "SetLinkDomains") {
            std::int32_t link = 0;
            const char* domain = nullptr;
            int route_only = 0;
            sd_bus_message_read(message, "i", &link);
            sd_bus_message_enter_container(message, 'a', "(sb)");
            // Appends each (domain, route-only) pair until the array is exhausted; "SetLinkDomains
            // 5 . 1" is the root domain with the flag set.
            while (sd_bus_message_read(message, "(sb)", &domain, &route_only) > 0) {
                call +=
                    " " + std::to_string(link) + " " + domain + " " + std::to_string(route_only);
            }
        }
        {
            std::lock_guard lock(self.mutex_);
            self.calls_.push_back(call);
        }
        // The refusal comes after recording so a test can see that the refused call was made.
        if (self.refuse_dns_ && member == "SetLinkDNS") {
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied",
                                    "not allowed");
        }
        return sd_bus_reply_method_return(message, nullptr);
    }

    bool refuse_dns_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    // Last: its thread calls on_call, which reads the members above.
    service::fakes::BusServer server_;
};

// The resolver file and its kept copy are scratch files, never the machine's.
class DnsSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skips the test when no private dbus-daemon can be started.
        if (!bus_.ready()) {
            ZOLVE_MISSING_FACILITY("dbus-daemon (it cannot be started here)");
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
        // mkdtemp fills in the XXXXXX in place, hence the mutable string.
        std::string pattern = fs::path(::testing::TempDir()) / "dns-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        // The resolver file and the kept folder both live in scratch space; the file starts with a
        // known line so a restore can be checked byte for byte.
        files_ = {scratch_ / "resolv.conf", scratch_ / "zolve"};
        std::ofstream(files_.resolv_conf) << "nameserver 192.168.1.1\n";
        dns_ = make_system_dns_settings(files_);
    }
    void TearDown() override {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    std::string resolv_conf() const { return ::zolve::testing::text_of(files_.resolv_conf); }

    PrivateBus bus_{::testing::TempDir()};
    fs::path scratch_;
    ResolvConfFiles files_;
    std::shared_ptr<DnsSettings> dns_;
    const platform::Ipv4Address server_{{198, 18, 0, 2}};
};

// No FakeResolved runs on the bus, so the resolver file is rewritten. The second restore finds no
// record and must still succeed, and nothing may be logged.
TEST_F(DnsSettingsTest, WithoutResolvedTheResolverFileNamesTheServerUntilRestored) {
    service::log::LogCapture log;
    ASSERT_EQ(dns_->set_server(5, server_), ok());
    EXPECT_TRUE(resolv_conf().ends_with("\nnameserver 198.18.0.2\n")) << resolv_conf();
    ASSERT_EQ(dns_->flush_cache(), ok());
    ASSERT_EQ(dns_->restore(5), ok());
    EXPECT_EQ(resolv_conf(), "nameserver 192.168.1.1\n");
    EXPECT_EQ(dns_->restore(5), ok());
    EXPECT_TRUE(log.lines().empty());
}

// With the fake answering, the resolver file is never touched, and the calls arrive in order: set
// server, route all domains, flush, revert.
TEST_F(DnsSettingsTest, ResolvedGetsTheOneServerAndAnswersEveryName) {
    FakeResolved resolved(false);
    ASSERT_TRUE(resolved.ready());
    const auto set = dns_->set_server(5, server_);
    ASSERT_TRUE(set) << set.error();
    const auto flushed = dns_->flush_cache();
    ASSERT_TRUE(flushed) << flushed.error();
    const auto restored = dns_->restore(5);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(resolved.calls(),
              (std::vector<std::string>{"SetLinkDNS 5 2 198.18.0.2", "SetLinkDomains 5 . 1",
                                        "FlushCaches", "RevertLink"}));
    EXPECT_EQ(resolv_conf(), "nameserver 192.168.1.1\n");
}

// After the refused SetLinkDNS, no further call such as SetLinkDomains is made, and the error
// names the refused method.
TEST_F(DnsSettingsTest, ARefusalNamesTheCallAndStopsThere) {
    FakeResolved resolved(true);
    ASSERT_TRUE(resolved.ready());
    EXPECT_EQ(dns_->set_server(5, server_).error(), "SetLinkDNS failed: not allowed");
    EXPECT_EQ(resolved.calls(), (std::vector<std::string>{"SetLinkDNS 5 2 198.18.0.2"}));
}

}  // namespace
}  // namespace zolve::platform_linux
