/*
 * Tests `read_dns_config_text`: which JSON objects and positional arrays it accepts and the
 * `DnsConfig` each yields, which inputs it refuses, and that an error names the bad key but never
 * repeats its value.
 */
#include <gtest/gtest.h>

#include "zolve/dns/dns_config.hpp"
#include "zolve/testing/case_name.hpp"

namespace zolve::dns {
namespace {

// Starts from the default config and applies the change, so each case lists only the fields it
// expects to differ.
DnsConfig with(auto change) {
    DnsConfig config;
    change(config);
    return config;
}

struct ReadCase {
    const char* json;
    DnsConfig expected;
};

class ReadableConfig : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadableConfig, Reads) {
    auto config = read_dns_config_text(GetParam().json);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(*config, GetParam().expected);
}

// Both "{}" and "[]" give the defaults. The long object tests the extremes and shows an unknown
// key such as "other" being ignored. "happyEyeballTimeout" is accepted in place of the Ms key. A
// positional array is read in the order servers, retry, parallelWorkers, happyEyeballTimeoutMs,
// maxCacheSize, cacheMode, enableIpv6, and a shorter array leaves the rest at their defaults.
INSTANTIATE_TEST_SUITE_P(
    Configs, ReadableConfig,
    ::testing::Values(ReadCase{"{}", DnsConfig{}}, ReadCase{"[]", DnsConfig{}},
                      ReadCase{R"({"servers":["1.1.1.1","x"],"retry":4294967295,"parallelWorkers":0,
                    "happyEyeballTimeoutMs":18446744073709551615,"maxCacheSize":0,
                    "cacheMode":255,"enableIpv6":false,"other":null})",
                               with([](DnsConfig& c) {
                                   // Server strings are not checked at this stage: "x" is kept.
                                   c.servers = {"1.1.1.1", "x"};
                                   // retry takes the whole 32-bit range and the timeout the whole
                                   // 64-bit range.
                                   c.retry = 4294967295U;
                                   c.parallel_workers = 0;
                                   c.happy_eyeball_timeout_ms = 18446744073709551615ULL;
                                   c.max_cache_size = 0;
                                   c.cache_mode = 255;
                                   c.enable_ipv6 = false;
                               })},
                      ReadCase{R"({"happyEyeballTimeout":750})",
                               with([](DnsConfig& c) { c.happy_eyeball_timeout_ms = 750; })},
                      ReadCase{R"([["9.9.9.9"],3,2,100,10,2,false])", with([](DnsConfig& c) {
                                   c.servers = {"9.9.9.9"};
                                   c.retry = 3;
                                   c.parallel_workers = 2;
                                   c.happy_eyeball_timeout_ms = 100;
                                   c.max_cache_size = 10;
                                   c.cache_mode = 2;
                                   c.enable_ipv6 = false;
                               })},
                      ReadCase{R"([[],2])", with([](DnsConfig& c) { c.retry = 2; })}),
    [](const ::testing::TestParamInfo<ReadCase>& c) {
        // Each case is named from its index and its JSON text.
        return zolve::testing::case_name(c.index, c.param.json);
    });

class UnreadableConfig : public ::testing::TestWithParam<const char*> {};

TEST_P(UnreadableConfig, IsRefused) {
    auto config = read_dns_config_text(GetParam());
    EXPECT_FALSE(config);
}

// The refused inputs cover negative, fractional, null and exponent numbers, retry one past 32
// bits, cacheMode past 255, both timeout spellings or one key given twice, server lists of the
// wrong shape, values of the wrong type, an array of eight entries, and top-level values that are
// neither object nor array.
INSTANTIATE_TEST_SUITE_P(
    Configs, UnreadableConfig,
    ::testing::Values(R"({"retry":-1})", R"({"retry":1.5})", R"({"retry":null})",
                      R"({"retry":1e0})", R"({"retry":4294967296})", R"({"cacheMode":256})",
                      R"({"happyEyeballTimeout":1,"happyEyeballTimeoutMs":1})",
                      R"({"retry":1,"retry":2})", R"({"servers":[1]})", R"({"servers":"1.1.1.1"})",
                      R"({"servers":null})", R"({"enableIpv6":"true"})", R"({"maxCacheSize":-5})",
                      R"({"parallelWorkers":true})", R"([[],1,1,1,1,1,true,1])", R"([null])",
                      R"("servers")", "null"),
    [](const ::testing::TestParamInfo<const char*>& c) {
        return zolve::testing::case_name(c.index, c.param);
    });

// The key is quoted in backticks; the value text must not appear, so config contents never reach
// the message.
TEST(DnsConfigReader, MessagesNameTheKeyButNotTheValue) {
    auto config = read_dns_config_text(R"({"retry":"secret-text"})");
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().find("`retry`"), std::string::npos) << config.error();
    EXPECT_EQ(config.error().find("secret-text"), std::string::npos) << config.error();
}

}  // namespace
}  // namespace zolve::dns
