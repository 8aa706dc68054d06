/*
 * Tests how a read `DnsConfig` becomes `ResolverSettings` and reaches a `SettingsTarget`.
 * `convert_dns_config` copies the tuning values and drops unusable servers with one diagnostic
 * line each. `dns_configure` converts a config and hands it to the target only if at least one
 * valid server remains. `dns_set_enabled` writes a diagnostic only for a disable request.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "zolve/dns/dns_commands.hpp"
#include "zolve/dns/dns_settings.hpp"

namespace zolve::dns {
namespace {

// Keeps the last settings and capacity it received and counts the calls, so a test can show that a
// refused config never reached it.
struct RecordingTarget final : SettingsTarget {
    std::optional<ResolverSettings> settings;
    std::size_t capacity = 0;
    int calls = 0;
    void replace_settings(ResolverSettings next, std::size_t cache_capacity) override {
        settings = std::move(next);
        capacity = cache_capacity;
        ++calls;
    }
};

// "nonsense" is dropped with one diagnostic line, and the remaining servers keep their order; a
// bare address is shown with port 53 added, and a URL exactly as written.
TEST(ConvertDnsConfig, CopiesTheTuningAndKeepsValidServersInOrder) {
    DnsConfig config;
    config.servers = {"9.9.9.9", "nonsense", "https://1.1.1.1/dns-query"};
    config.happy_eyeball_timeout_ms = 1250;
    config.parallel_workers = 0;
    config.retry = 0;
    config.cache_mode = 7;
    config.enable_ipv6 = false;
    std::ostringstream diagnostics;
    const ResolverSettings settings = convert_dns_config(config, diagnostics);
    EXPECT_EQ(settings.happy_eyeballs, std::chrono::milliseconds(1250));
    EXPECT_EQ(settings.parallel_workers, 0U);
    EXPECT_EQ(settings.retry, 0U);
    EXPECT_EQ(settings.cache_mode, 7);
    EXPECT_FALSE(settings.enable_ipv6);
    ASSERT_EQ(settings.servers->size(), 2U);
    EXPECT_EQ((*settings.servers)[0].display_form(), "9.9.9.9:53");
    EXPECT_EQ((*settings.servers)[1].display_form(), "https://1.1.1.1/dns-query");
    EXPECT_EQ(diagnostics.str(),
              "dns: dropping invalid server 'nonsense': invalid DNS server: 'nonsense'\n");
}

// The defaults: no servers, 500 ms, 4 workers, retry 1, IPv6 on, cache mode 0.
TEST(ConvertDnsConfig, DefaultsHaveNoServersAndAHugeDelaySaturates) {
    std::ostringstream diagnostics;
    const ResolverSettings defaults = convert_dns_config(DnsConfig{}, diagnostics);
    EXPECT_TRUE(defaults.servers->empty());
    EXPECT_EQ(defaults.happy_eyeballs, std::chrono::milliseconds(500));
    EXPECT_EQ(defaults.parallel_workers, 4U);
    EXPECT_EQ(defaults.retry, 1U);
    EXPECT_TRUE(defaults.enable_ipv6);
    EXPECT_EQ(defaults.cache_mode, 0);

    DnsConfig config;
    // UINT64_MAX milliseconds does not fit in nanoseconds, and the conversion clamps to the
    // largest duration instead of wrapping.
    config.happy_eyeball_timeout_ms = UINT64_MAX;
    EXPECT_EQ(convert_dns_config(config, diagnostics).happy_eyeballs,
              std::chrono::nanoseconds::max());
}

TEST(DnsConfigure, RefusesAConfigWithoutValidServerAndChangesNothing) {
    RecordingTarget target;
    std::ostringstream diagnostics;
    auto configured =
        dns_configure(target, *read_dns_config_text(R"({"servers":["1.1.1.1"]})"), diagnostics);
    ASSERT_TRUE(configured);
    // With its only server invalid, the second config is refused: the target still holds the first
    // settings and was called once.
    auto refused = dns_configure(target, *read_dns_config_text(R"({"servers":["not a server"]})"),
                                 diagnostics);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no valid DNS server in the configuration");
    EXPECT_EQ(target.calls, 1);
    EXPECT_EQ(target.settings->servers->front().display_form(), "1.1.1.1:53");
    EXPECT_EQ(diagnostics.str(),
              "dns: dropping invalid server 'not a server': invalid DNS server: 'not a server'\n");
}

// Each call replaces all settings, so keys missing from the second config go back to their
// defaults: cache mode 0, IPv6 on, capacity 512.
TEST(DnsConfigure, ReplacesEverySettingAbsentKeysTakingDefaults) {
    RecordingTarget target;
    std::ostringstream diagnostics;
    ASSERT_TRUE(dns_configure(target, *read_dns_config_text(R"({"servers":["1.1.1.1"],"cacheMode":3,
                                  "enableIpv6":false,"maxCacheSize":10})"),
                              diagnostics));
    EXPECT_EQ(target.capacity, 10U);
    ASSERT_TRUE(
        dns_configure(target, *read_dns_config_text(R"({"servers":["9.9.9.9"]})"), diagnostics));
    EXPECT_EQ(target.settings->cache_mode, 0);
    EXPECT_TRUE(target.settings->enable_ipv6);
    EXPECT_EQ(target.capacity, 512U);
    ASSERT_TRUE(dns_configure(
        target, *read_dns_config_text(R"({"servers":["9.9.9.9"],"maxCacheSize":0})"), diagnostics));
    EXPECT_EQ(target.capacity, 1U);
    EXPECT_EQ(diagnostics.str(), "");
}

// Enabling writes nothing; a disable request is logged and otherwise ignored.
TEST(DnsSetEnabled, OnlyADisableRequestIsNoted) {
    std::ostringstream diagnostics;
    dns_set_enabled(true, diagnostics);
    EXPECT_EQ(diagnostics.str(), "");
    dns_set_enabled(false, diagnostics);
    EXPECT_EQ(diagnostics.str(),
              "dns: ignoring a request to disable the DoH resolver; the system resolver is never "
              "used\n");
}

}  // namespace
}  // namespace zolve::dns
