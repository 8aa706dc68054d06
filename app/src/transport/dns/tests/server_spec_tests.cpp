/*
 * Checks how a DNS server entry string becomes either a DoH server (URL, lower-cased host,
 * optional pinned IP after '#') or a plain server (IP and port, default 53), and the exact error
 * text for refused entries. Two parameterised suites pair each entry with its expected value and
 * display form, or with its message. Entries are trimmed of surrounding whitespace, including
 * Unicode spaces, before parsing. The last tests cover a URL the URL parser rejects and the two
 * wrappers for configured and per-request servers.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "zolve/dns/ip_text.hpp"
#include "zolve/dns/server_spec.hpp"
#include "zolve/testing/case_name.hpp"

namespace zolve::dns {
namespace {

// Builds expected addresses through the same parser the code uses, so a pinned or plain IP
// compares equal regardless of how it was written.
IpAddress ip(const char* text) {
    return *parse_ip_address(text);
}

// `display` is the canonical text: pinned IPv6 in compressed lower case, plain servers always with
// a port, IPv6 in brackets.
struct AcceptedCase {
    const char* entry;
    DnsServer expected;
    const char* display;
};

class AcceptedEntry : public ::testing::TestWithParam<AcceptedCase> {};

// The ASSERT stops on failure and prints the parser's message, so the comparisons below never
// dereference an error.
TEST_P(AcceptedEntry, ParsesToServerAndDisplayForm) {
    const auto& param = GetParam();
    auto server = parse_server_spec(param.entry);
    ASSERT_TRUE(server) << server.error();
    EXPECT_EQ(*server, param.expected);
    EXPECT_EQ(server->display_form(), param.display);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, AcceptedEntry,
    ::testing::Values(
        AcceptedCase{"https://1.1.1.1/dns-query",
                     {DohServer{"https://1.1.1.1/dns-query", "1.1.1.1", std::nullopt}},
                     "https://1.1.1.1/dns-query"},
        AcceptedCase{"https://dns.example/dns-query#9.9.9.9",
                     {DohServer{"https://dns.example/dns-query", "dns.example", ip("9.9.9.9")}},
                     "https://dns.example/dns-query#9.9.9.9"},
        AcceptedCase{"https://[2001:db8::1]:8443/q?x=1",
                     {DohServer{"https://[2001:db8::1]:8443/q?x=1", "2001:db8::1", std::nullopt}},
                     "https://[2001:db8::1]:8443/q?x=1"},
        AcceptedCase{
            "https://dns.example/dns-query#2001:DB8:0::53",
            {DohServer{"https://dns.example/dns-query", "dns.example", ip("2001:db8::53")}},
            "https://dns.example/dns-query#2001:db8::53"},
        AcceptedCase{"  https://DNS.example/Path#9.9.9.9\t",
                     {DohServer{"https://DNS.example/Path", "dns.example", ip("9.9.9.9")}},
                     "https://DNS.example/Path#9.9.9.9"},
        AcceptedCase{"192.0.2.53", {PlainServer{ip("192.0.2.53"), 53}}, "192.0.2.53:53"},
        AcceptedCase{" 192.0.2.53:5353 ", {PlainServer{ip("192.0.2.53"), 5353}}, "192.0.2.53:5353"},
        AcceptedCase{"2001:db8::1", {PlainServer{ip("2001:db8::1"), 53}}, "[2001:db8::1]:53"},
        AcceptedCase{
            "[2001:db8::1]:5300", {PlainServer{ip("2001:db8::1"), 5300}}, "[2001:db8::1]:5300"},
        AcceptedCase{"\u00a0::1\u3000", {PlainServer{ip("::1"), 53}}, "[::1]:53"}),
    [](const ::testing::TestParamInfo<AcceptedCase>& c) {
        // Each case is named from its index and its entry text.
        return zolve::testing::case_name(c.index, c.param.entry);
    });

// `message` must match the error text exactly, including the quoted entry.
struct RefusedCase {
    const char* entry;
    const char* message;
};

class RefusedEntry : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedEntry, GivesTheMessage) {
    auto server = parse_server_spec(GetParam().entry);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, RefusedEntry,
    ::testing::Values(
        RefusedCase{"https://dns.example/dns-query",
                    "DoH server 'https://dns.example/dns-query' needs a pinned ip (host is not an "
                    "ip literal)"},
        RefusedCase{"https://dns.example/q#dns.other",
                    "invalid pinned ip 'dns.other' in 'https://dns.example/q#dns.other'"},
        RefusedCase{"https://dns.example/q#", "invalid pinned ip '' in 'https://dns.example/q#'"},
        RefusedCase{"HTTPS://1.1.1.1/dns-query", "invalid DNS server: 'HTTPS://1.1.1.1/dns-query'"},
        RefusedCase{"http://1.1.1.1/dns-query", "invalid DNS server: 'http://1.1.1.1/dns-query'"},
        RefusedCase{"dns.example", "invalid DNS server: 'dns.example'"},
        RefusedCase{"192.0.2.53:65536", "invalid DNS server: '192.0.2.53:65536'"},
        RefusedCase{"192.0.02.53", "invalid DNS server: '192.0.02.53'"},
        RefusedCase{"2001:db8::1:53:x", "invalid DNS server: '2001:db8::1:53:x'"},
        RefusedCase{"fe80::1%1", "invalid DNS server: 'fe80::1%1'"},
        RefusedCase{"", "invalid DNS server: ''"}),
    [](const ::testing::TestParamInfo<RefusedCase>& c) {
        return zolve::testing::case_name(c.index, c.param.entry);
    });

TEST(ServerSpec, UnparsableUrlNamesTheUrlAndTheParsersReason) {
    auto server = parse_server_spec("https://");
    ASSERT_FALSE(server);
    EXPECT_TRUE(server.error().starts_with("invalid DoH url 'https://': ")) << server.error();
    // Strictly longer than the prefix: the parser's reason must not be empty.
    EXPECT_GT(server.error().size(), std::string_view("invalid DoH url 'https://': ").size());
}

// The configured form logs the entry as given (spaces kept) followed by the parser's message about
// the trimmed entry; the request form takes no stream and only reports through its result.
TEST(ServerSpec, ConfiguredServerReportsTheUntrimmedEntryAndRequestServerIsSilent) {
    std::ostringstream diagnostics;
    EXPECT_FALSE(parse_configured_server(" bogus ", diagnostics));
    EXPECT_EQ(diagnostics.str(),
              "dns: dropping invalid server ' bogus ': invalid DNS server: 'bogus'\n");
    EXPECT_TRUE(parse_configured_server("1.1.1.1", diagnostics));
    EXPECT_FALSE(parse_request_server("bogus"));
    EXPECT_TRUE(parse_request_server("1.1.1.1"));
}

}  // namespace
}  // namespace zolve::dns
