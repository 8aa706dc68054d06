/*
 * Unit tests for the request side of the transport layer. parse_request_url admits only absolute
 * https URLs and reports any other input as an ERR_NETWORK error. redirect_policy and
 * resolve_reference decide how redirects are handled. choose_proxy picks a proxy from a
 * ProxyEnvironment, which is read through an environment lookup and honours NO_PROXY.
 * read_http_request and http_response_json convert requests and responses to and from JSON. Most
 * tests are table-driven, and SCOPED_TRACE names the row that failed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "zolve/transport/http_request_command.hpp"
#include "zolve/transport/proxy_choice.hpp"
#include "zolve/transport/redirect_policy.hpp"
#include "zolve/transport/request_url.hpp"

namespace zolve::transport {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One row of the URL table. When admitted is true, expected is compared with the parsed host.
// Otherwise it is only a prefix of the error message, so rows that give "invalid request URL: "
// leave the parser's detail unchecked.
struct UrlCase {
    const char* text;
    bool admitted;
    const char* expected;  // host, or the start of the message
};

// The table shows several rules: scheme matching ignores case ("HTTPS" is admitted and reported as
// "https"); an IPv6 host comes back without its brackets; a port above 65535 is "invalid" rather
// than "blocked".
TEST(ParseRequestUrl, AdmitsOnlyAbsoluteHttpsUrls) {
    const UrlCase cases[] = {
        {"https://api.example/v1?q=1", true, "api.example"},
        {"HTTPS://API.example:8443/", true, "api.example"},
        {"https://[::1]:9/x", true, "::1"},
        {"http://api.example/", false,
         "blocked request: the 'http' scheme is not allowed, only https"},
        {"ftp://api.example/", false,
         "blocked request: the 'ftp' scheme is not allowed, only https"},
        {"api.example/path", false, "invalid request URL: "},
        {"", false, "invalid request URL: "},
        {"https://", false, "invalid request URL: "},
        {"https://api.example:99999/", false, "invalid request URL: "},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_request_url(c.text);
        // ASSERT rather than EXPECT, because the branches below read either parsed-> or error().
        // Only one of these exists for a given row, so a mismatch must stop the test before the
        // wrong one is touched.
        ASSERT_EQ(parsed.has_value(), c.admitted);
        if (c.admitted) {
            EXPECT_EQ(parsed->host, c.expected);
            EXPECT_EQ(parsed->scheme, "https");
        } else {
            EXPECT_EQ(parsed.error().code, "ERR_NETWORK");
            EXPECT_THAT(parsed.error().message, StartsWith(c.expected));
        }
    }
    // Without an explicit port the https default of 443 is filled in, while an explicit 8443 is
    // kept as written.
    EXPECT_EQ(parse_request_url("https://a.example/")->port, 443);
    EXPECT_EQ(parse_request_url("https://a.example:8443/")->port, 8443);
}

// A second argument of 1 or 10 allows the redirect (nullopt), and 11 refuses it as too many. A
// non-https target is refused by its scheme even at 1.
TEST(RedirectPolicy, FollowsTenHttpsRedirectsAndNothingElse) {
    const RequestUrl https = *parse_request_url("https://next.example/");
    RequestUrl http = https;
    http.scheme = "http";
    EXPECT_EQ(redirect_policy(https, 1), std::nullopt);
    EXPECT_EQ(redirect_policy(https, 10), std::nullopt);
    EXPECT_EQ(redirect_policy(https, 11), "too many redirects");
    EXPECT_EQ(redirect_policy(http, 1), "blocked redirect to the 'http' scheme");
}

// A bare name replaces the last path segment, and a leading slash replaces the whole path; both
// keep the scheme, host and port and drop the base's query. An absolute http location resolves
// without being refused, so refusing it is left to redirect_policy.
TEST(ResolveReference, RelativeLocationsResolveAgainstTheRequest) {
    const RequestUrl base = *parse_request_url("https://a.example:8443/dir/page?x=1");
    EXPECT_EQ(resolve_reference(base, "other")->text, "https://a.example:8443/dir/other");
    EXPECT_EQ(resolve_reference(base, "/top")->text, "https://a.example:8443/top");
    EXPECT_EQ(resolve_reference(base, "http://b.example/")->scheme, "http");
}

// One row of the proxy table; a proxy_url of nullopt means the request should go direct.
struct ProxyCase {
    const char* label;
    std::map<std::string, std::string> env;
    const char* host;
    std::optional<std::string> proxy_url;  // nullopt: direct
};

// The table checks three groups of behaviour. Precedence: lower-case variable names beat
// upper-case, HTTPS_PROXY beats ALL_PROXY, and HTTP_PROXY is ignored for these hosts.
// Normalisation of the chosen URL: a missing scheme becomes http, a missing port becomes 1080 (or
// 443 for an https proxy), the host is lower-cased, and credentials are kept as written. NO_PROXY
// matching: "*" matches everything; entries may be separated by commas or blanks; a suffix matches
// only on a label boundary ("pi.example" misses "api.example"); trailing dots are ignored; IP
// hosts are matched against literal addresses or CIDR networks.
TEST(ProxyChoice, DecidesOnceWithSchemeAndPortWrittenOut) {
    const ProxyCase cases[] = {
        {"nothing set", {}, "api.example", std::nullopt},
        {"https proxy", {{"HTTPS_PROXY", "http://p:3128"}}, "api.example", "http://p:3128"},
        {"lower case first",
         {{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:1"}},
         "api.example",
         "http://lower:1"},
        {"all proxy", {{"ALL_PROXY", "socks5://s:1080"}}, "api.example", "socks5://s:1080"},
        {"https proxy before all proxy",
         {{"all_proxy", "socks5://all:1"}, {"HTTPS_PROXY", "http://https:1"}},
         "api.example",
         "http://https:1"},
        {"http proxy is for http", {{"HTTP_PROXY", "http://plain:1"}}, "api.example", std::nullopt},
        {"no port: curl's 1080",
         {{"HTTPS_PROXY", "http://proxy.test"}},
         "api.example",
         "http://proxy.test:1080"},
        {"no scheme: http",
         {{"HTTPS_PROXY", "proxy.test"}},
         "api.example",
         "http://proxy.test:1080"},
        {"https proxy: 443",
         {{"HTTPS_PROXY", "https://Proxy.Test"}},
         "api.example",
         "https://proxy.test:443"},
        {"credentials kept",
         {{"HTTPS_PROXY", "http://me:p%40ss@p:8"}},
         "api.example",
         "http://me:p%40ss@p:8"},
        {"IPv6 proxy", {{"HTTPS_PROXY", "socks5h://[::1]"}}, "api.example", "socks5h://[::1]:1080"},
        {"star", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "api.example", std::nullopt},
        {"suffix with blanks",
         {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "other.example , .example"}},
         "api.example",
         std::nullopt},
        {"blanks only between",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "x.test api.example"}},
         "api.example",
         std::nullopt},
        {"domain",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example"}},
         "api.example",
         std::nullopt},
        {"star dot",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*.example"}},
         "api.example",
         std::nullopt},
        {"not a label boundary",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "pi.example"}},
         "api.example",
         "http://p:1"},
        {"trailing dot on host",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "api.example"}},
         "api.example.",
         std::nullopt},
        {"trailing dot on entry",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "API.example."}},
         "api.example",
         std::nullopt},
        {"address",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "127.0.0.1"}},
         "127.0.0.1",
         std::nullopt},
        {"network",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8,[::1]"}},
         "10.20.30.40",
         std::nullopt},
        {"outside the network",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
         "11.0.0.1",
         "http://p:1"},
        {"v6 address", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "[::1]"}}, "::1", std::nullopt},
    };
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The lookup serves only the row's own map, so the real process environment cannot change
        // any row's result.
        const EnvironmentLookup env = [&](const char* name) -> std::optional<std::string> {
            auto found = c.env.find(name);
            return found == c.env.end() ? std::nullopt : std::optional(found->second);
        };
        // choose_proxy returns a Result holding an optional. An unusable setting gives an error;
        // otherwise the optional is empty for a direct connection or holds the proxy to use.
        auto chosen = choose_proxy(c.host, ProxyEnvironment::read(env));
        ASSERT_TRUE(chosen) << chosen.error();
        ASSERT_EQ(chosen->has_value(), c.proxy_url.has_value());
        if (*chosen) {
            EXPECT_EQ((*chosen)->url(), *c.proxy_url);
        }
    }
}

// An unsupported scheme, or a proxy URL without a host, makes choose_proxy fail rather than fall
// back to a direct connection. The socks5 and socks5h cases differ in target_resolved_here: it is
// true for socks5 and false for socks5h.
TEST(ProxyChoice, UnusableProxySettingFails) {
    struct Case {
        const char* setting;
        const char* message;
    };
    for (const Case& c : {Case{"ftp://p:21", "unsupported proxy scheme 'ftp'"},
                          Case{"http://", "invalid proxy URL: "}}) {
        auto chosen = choose_proxy("api.example", ProxyEnvironment{c.setting, {}, {}});
        ASSERT_FALSE(chosen) << c.setting;
        EXPECT_THAT(chosen.error(), StartsWith(c.message));
    }
    EXPECT_TRUE(choose_proxy("api.example", ProxyEnvironment{"socks5://s:1", {}, {}})
                    .value()
                    ->target_resolved_here());
    EXPECT_FALSE(choose_proxy("api.example", ProxyEnvironment{"socks5h://s:1", {}, {}})
                     .value()
                     ->target_resolved_here());
}

// Helper that parses the JSON text, takes its root object, and hands it to read_http_request. It
// passes on the first failure from any of these three steps.
Result<HttpRequest> read_request(std::string_view text) {
    auto document = json::parse(text);
    if (!document) {
        return fail(std::move(document.error()));
    }
    auto reader = json::ObjectReader::root(*document);
    if (!reader) {
        return fail(std::move(reader.error()));
    }
    return read_http_request(*reader);
}

// The full row shows that the method is kept as given ("patch" is not upper-cased), that a
// timeoutMs of 0 is accepted, and that the unknown key "extra" is ignored. A null body reads as no
// body at all.
TEST(ReadHttpRequest, RequiredKeysAndTypes) {
    auto full = read_request(
        R"({"method":"patch","url":"https://a/","headers":{"X-A":"1"},"body":"b","timeoutMs":0,"extra":1})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->method, "patch");
    EXPECT_EQ(full->headers.at("X-A"), "1");
    EXPECT_EQ(full->body, "b");
    EXPECT_EQ(full->timeout_ms, 0u);
    EXPECT_EQ(
        read_request(R"({"method":"GET","url":"u","headers":{},"body":null,"timeoutMs":5})")->body,
        std::nullopt);
    // Each text breaks one rule: a missing timeoutMs, method or headers key; a non-string header
    // value; a negative or fractional timeoutMs; a body that is neither a string nor null; or a
    // duplicated key.
    const char* unreadable[] = {
        R"({"method":"GET","url":"u","headers":{}})",
        R"({"url":"u","headers":{},"timeoutMs":1})",
        R"({"method":"GET","url":"u","timeoutMs":1})",
        R"({"method":"GET","url":"u","headers":{"a":1},"timeoutMs":1})",
        R"({"method":"GET","url":"u","headers":{},"timeoutMs":-1})",
        R"({"method":"GET","url":"u","headers":{},"timeoutMs":1.5})",
        R"({"method":"GET","url":"u","headers":{},"body":3,"timeoutMs":1})",
        R"({"method":"GET","method":"GET","url":"u","headers":{},"timeoutMs":1})",
    };
    for (const char* text : unreadable) {
        EXPECT_FALSE(read_request(text)) << text;
    }
}

// Only the prefix and the text around "body" are checked. This fixes the key order as status,
// headers, body, but leaves the order of the headers themselves open. Error JSON puts code before
// message.
TEST(HttpResponseJson, KeysInOrder) {
    HttpResponse response{404, {{"b", "2"}, {"a", "1"}}, "gone \xef\xbf\xbd"};
    const std::string text = http_response_json(response);
    EXPECT_THAT(text, StartsWith(R"({"status":404,"headers":{)"));
    EXPECT_THAT(text, HasSubstr(R"(},"body":"gone )"));
    EXPECT_EQ(http_error_json(network_error("m")), R"({"code":"ERR_NETWORK","message":"m"})");
}

}  // namespace
}  // namespace zolve::transport
