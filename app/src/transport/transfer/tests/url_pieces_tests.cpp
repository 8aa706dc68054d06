#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zolve/transfer/ascii_host.hpp"
#include "zolve/transfer/url_pieces.hpp"

namespace zolve::transfer {
namespace {

using ::testing::HasSubstr;

TEST(ParseUrl, TakesApartWhatCurlWillFetch) {
    struct Case {
        const char* text;
        UrlParseOptions options;
        const char* url;
        const char* scheme;
        const char* host;
        std::uint16_t port;
        bool explicit_port;
    };
    const Case cases[] = {
        {"https://API.Example:8443/v1?q=1",
         {},
         "https://API.Example:8443/v1?q=1",
         "https",
         "api.example",
         8443,
         true},
        {"HTTPS://[::1]/x", {}, "https://[::1]/x", "https", "::1", 443, false},
        {"https://b\xc3\xbc"
         "cher.example/",
         {},
         "https://xn--bcher-kva.example/",
         "https",
         "xn--bcher-kva.example",
         443,
         false},
        {"https://xn--bcher-kva.example./p",
         {},
         "https://xn--bcher-kva.example./p",
         "https",
         "xn--bcher-kva.example.",
         443,
         false},
        {"https://doh.test/dns-query?dns=x",
         {.default_scheme = {}, .drop_query = true},
         "https://doh.test/dns-query",
         "https",
         "doh.test",
         443,
         false},
        {"proxy.test:3128",
         {.default_scheme = "http", .drop_query = false},
         "http://proxy.test:3128/",
         "http",
         "proxy.test",
         3128,
         true},
        {"socks5h://proxy.test",
         {.default_scheme = "http", .drop_query = false},
         "socks5h://proxy.test/",
         "socks5h",
         "proxy.test",
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parts = parse_url(c.text, c.options);
        ASSERT_TRUE(parts) << parts.error();
        EXPECT_EQ(parts->text, c.url);
        EXPECT_EQ(parts->scheme, c.scheme);
        EXPECT_EQ(parts->host, c.host);
        EXPECT_EQ(parts->port, c.port);
        EXPECT_EQ(parts->explicit_port, c.explicit_port);
    }
    auto with_user = parse_url("http://me:p%40ss@proxy.test:1");
    ASSERT_TRUE(with_user);
    EXPECT_EQ(with_user->user, "me");
    EXPECT_EQ(with_user->password, "p%40ss");
}

TEST(ParseUrl, RefusesWhatHasNoHostOrNoAsciiForm) {
    for (const char* text : {"", "api.example/path", "https://", "https://a b/",
                             "https://api.example:99999/", "https://a\xe2\x80\x8b\xff.example/"}) {
        EXPECT_FALSE(parse_url(text)) << text;
    }
    EXPECT_THAT(parse_url("https://-\xc3\xbc-.example/").error(),
                HasSubstr("invalid internationalised host name '-\xc3\xbc-.example'"));
}

TEST(ResolveUrl, RelativeReferencesResolveAgainstTheBase) {
    EXPECT_EQ(resolve_url("https://a.example:8443/dir/page?x=1", "other")->text,
              "https://a.example:8443/dir/other");
    EXPECT_EQ(resolve_url("https://a.example/",
                          "//b\xc3\xbc"
                          "cher.example/x")
                  ->host,
              "xn--bcher-kva.example");
    EXPECT_EQ(resolve_url("https://a.example/", "http://b.example/")->scheme, "http");
}

TEST(AsciiHostName, ConvertsOnlyInternationalisedNames) {
    EXPECT_EQ(ascii_host_name("Plain.Example"), "Plain.Example");
    EXPECT_EQ(ascii_host_name("under_score.example"), "under_score.example");
    EXPECT_EQ(ascii_host_name("B\xc3\x9c"
                              "CHER.example"),
              "xn--bcher-kva.example");
    EXPECT_EQ(ascii_host_name("fa\xc3\x9f.de"), "xn--fa-hia.de");  // non-transitional
    EXPECT_FALSE(ascii_host_name("\xff\xfe.example"));
}

}  // namespace
}  // namespace zolve::transfer
