/*
 * Table-driven tests of check_engine_config, which either returns a compact text with the single
 * proxy server's IPv4 address, or a ConfigError naming the first rule the input breaks. Small
 * helpers splice JSON fragments into a fixed inbounds/outbounds skeleton. As a result, each case
 * changes only the part it is about. The main table's cases show the order in which rules fire:
 * stray top-level keys first, then the SOCKS inbound, then extra inbounds, then keys inside the
 * inbound, and the server last. Further tests cover the written text, is_proxy_outbound, and how
 * each error kind becomes a code and a one-line message.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "zolve/service/controller/engine_config_check.hpp"
#include "zolve/service/controller/engine_config_error.hpp"

namespace zolve::controller {
namespace {

constexpr const char* kSocks =
    R"({"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"udp":true},"tag":"in"})";
constexpr const char* kProxy =
    R"({"protocol":"vless","settings":{"vnext":[{"address":"203.0.113.7","port":443}]}})";
// Freedom is one of the local protocols, so this outbound never counts as the proxy; on its own it
// leaves ServerMissing.
constexpr const char* kDirect = R"({"protocol":"freedom","tag":"direct"})";

// extra is pasted right after the opening brace, so a non-empty one must end in a comma. For
// example, config("1", kDirect, R"("api":{},)") gives {"api":{},"inbounds":[1],"outbounds":[...]}.
std::string config(const std::string& inbounds, const std::string& outbounds,
                   const std::string& extra = "") {
    return "{" + extra + R"("inbounds":[)" + inbounds + R"(],"outbounds":[)" + outbounds + "]}";
}

// Keeps the passing SOCKS inbound, so only the outbound rules can decide the case.
std::string with_outbounds(const std::string& outbounds) {
    return config(kSocks, outbounds);
}

// Wraps the settings in a trojan outbound. For example, "[]" gives
// {"protocol":"trojan","settings":[]}, which then fails as ServerMissing.
std::string proxy_with_settings(const std::string& settings) {
    return with_outbounds(R"({"protocol":"trojan","settings":)" + settings + "}");
}

// The key stays empty for the kinds that name no key, so equality with a real error compares both
// the kind and an empty key.
ConfigError error(ConfigErrorKind kind, std::string key = {}) {
    return {kind, std::move(key)};
}

// name only labels the case through SCOPED_TRACE; expected holds either a dotted IPv4 string or
// the exact ConfigError.
struct Case {
    const char* name;
    std::string input;
    // The server address on success, else the error.
    std::variant<std::string, ConfigError> expected;
};

// Many cases are made to break two rules at once, so the expected error shows which rule the check
// applies first.
TEST(EngineConfigCheck, DecidesEveryShapeInTheOrderOfItsRules) {
    using enum ConfigErrorKind;
    // A passing inbounds/outbounds pair without braces. It is appended after the log keys, so the
    // object is valid except for those keys.
    const std::string ok_tail =
        std::string(R"("inbounds":[)") + kSocks + R"(],"outbounds":[)" + kProxy + "]";
    // Byte order puts capitals first: "Stats" is reported before "api" because 'S' sorts below
    // 'a'. Keys spelled log in any case are dropped silently, but "logs" is not. Ports must be
    // plain integers; 10808.0 and 1.0808e4 fail. Addresses must be dotted IPv4 with no leading
    // zero, padding, short form or number. Exactly one proxy outbound must exist, with exactly one
    // entry in whichever of vnext or servers is a list.
    const std::vector<Case> cases = {
        {"empty object needs the inbound first", "{}", error(SocksMismatch)},
        {"array", "[1]", error(InvalidJson)},
        {"null", "null", error(InvalidJson)},
        {"empty text", "", error(InvalidJson)},
        {"truncated", "{\"inbounds\":[", error(InvalidJson)},
        {"text after the value", "{} {}", error(InvalidJson)},
        {"duplicate key", R"({"dns":{},"dns":{}})", error(InvalidJson)},
        {"invalid key before socks", R"({"api":{}})", error(UnexpectedKey, "api")},
        {"capitalised allowed key", R"({"Routing":{}})", error(UnexpectedKey, "Routing")},
        {"capitals sort first", R"({"api":{},"Stats":{}})", error(UnexpectedKey, "Stats")},
        {"log in any case is dropped, not reported",
         std::string(R"({"LOG":1,"Log":2,"lOg":3,"log":{"access":"/etc/x"},)") + ok_tail + "}",
         std::string("203.0.113.7")},
        {"a longer log-like key is reported", R"({"logs":{}})", error(UnexpectedKey, "logs")},
        {"inbounds not a list", R"({"inbounds":{}})", error(SocksMismatch)},
        {"inbounds empty", R"({"inbounds":[]})", error(SocksMismatch)},
        {"listen on every address",
         config(R"({"listen":"0.0.0.0","port":10808,"protocol":"socks"})", kProxy),
         error(SocksMismatch)},
        {"other port", config(R"({"listen":"127.0.0.1","port":1080,"protocol":"socks"})", kProxy),
         error(SocksMismatch)},
        {"port as text",
         config(R"({"listen":"127.0.0.1","port":"10808","protocol":"socks"})", kProxy),
         error(SocksMismatch)},
        {"port with a fraction",
         config(R"({"listen":"127.0.0.1","port":10808.0,"protocol":"socks"})", kProxy),
         error(SocksMismatch)},
        {"port as exponent",
         config(R"({"listen":"127.0.0.1","port":1.0808e4,"protocol":"socks"})", kProxy),
         error(SocksMismatch)},
        {"protocol in capitals",
         config(R"({"listen":"127.0.0.1","port":10808,"protocol":"SOCKS"})", kProxy),
         error(SocksMismatch)},
        {"not an object", config("1", kProxy), error(SocksMismatch)},
        {"second inbound after", config(std::string(kSocks) + R"(,{"protocol":"http"})", kProxy),
         error(ExtraInbound)},
        {"second inbound before", config(std::string("{},") + kSocks, kProxy), error(ExtraInbound)},
        {"inbound with streamSettings",
         config(R"({"listen":"127.0.0.1","port":10808,"protocol":"socks","streamSettings":{}})",
                kProxy),
         error(UnexpectedKey, "inbounds[0].streamSettings")},
        {"first bad inbound key in byte order",
         config(R"({"listen":"127.0.0.1","port":10808,"protocol":"socks","zz":1,"Tag":1})", kProxy),
         error(UnexpectedKey, "inbounds[0].Tag")},
        {"top-level key before inbound", config("1", kProxy, R"("api":{},)"),
         error(UnexpectedKey, "api")},
        {"inbound before server", config("1", kDirect), error(SocksMismatch)},
        {"extra inbound before inbound keys",
         config(R"({"listen":"127.0.0.1","port":10808,"protocol":"socks","x":1},{})", "1"),
         error(ExtraInbound)},
        {"vnext server", with_outbounds(kProxy), std::string("203.0.113.7")},
        {"servers list", proxy_with_settings(R"({"servers":[{"address":"198.51.100.20"}]})"),
         std::string("198.51.100.20")},
        {"non-proxy outbounds around the proxy",
         with_outbounds(std::string(kDirect) + R"(,{"protocol":"blackhole"},{"protocol":"dns"},)" +
                        R"({"protocol":"loopback"},{"protocol":5},{},)" + kProxy),
         std::string("203.0.113.7")},
        {"host name", proxy_with_settings(R"({"servers":[{"address":"vpn.example.com"}]})"),
         error(ServerMissing)},
        {"IPv6", proxy_with_settings(R"({"servers":[{"address":"2001:db8::1"}]})"),
         error(ServerMissing)},
        {"number", proxy_with_settings(R"({"servers":[{"address":3405803783}]})"),
         error(ServerMissing)},
        {"leading zero", proxy_with_settings(R"({"servers":[{"address":"203.0.113.07"}]})"),
         error(ServerMissing)},
        {"short form", proxy_with_settings(R"({"servers":[{"address":"203.7"}]})"),
         error(ServerMissing)},
        {"blank around", proxy_with_settings(R"({"servers":[{"address":" 203.0.113.7"}]})"),
         error(ServerMissing)},
        {"no address", proxy_with_settings(R"({"servers":[{"port":443}]})"), error(ServerMissing)},
        {"server not an object", proxy_with_settings(R"({"servers":["203.0.113.7"]})"),
         error(ServerMissing)},
        {"vnext and servers together",
         proxy_with_settings(
             R"({"vnext":[{"address":"203.0.113.7"}],"servers":[{"address":"203.0.113.8"}]})"),
         error(ServerMissing)},
        {"two vnext entries",
         proxy_with_settings(R"({"vnext":[{"address":"203.0.113.7"},{"address":"203.0.113.8"}]})"),
         error(ServerMissing)},
        {"a list that is not a list is ignored",
         proxy_with_settings(
             R"({"vnext":{"address":"203.0.113.8"},"servers":[{"address":"203.0.113.7"}]})"),
         std::string("203.0.113.7")},
        {"no settings", with_outbounds(R"({"protocol":"vless"})"), error(ServerMissing)},
        {"settings not an object", proxy_with_settings("[]"), error(ServerMissing)},
        {"two proxies", with_outbounds(std::string(kProxy) + "," + kProxy), error(ServerMissing)},
        {"a capitalised freedom is a proxy",
         with_outbounds(std::string(kProxy) + R"(,{"protocol":"Freedom"})"), error(ServerMissing)},
        {"only direct outbounds", with_outbounds(kDirect), error(ServerMissing)},
        {"outbounds missing", std::string("{\"inbounds\":[") + kSocks + "]}", error(ServerMissing)},
        {"outbounds not a list", std::string("{\"inbounds\":[") + kSocks + R"(],"outbounds":{}})",
         error(ServerMissing)},
    };
    // Each case is checked on its own; SCOPED_TRACE names the case in any failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = check_engine_config(c.input);
        if (const auto* server = std::get_if<std::string>(&c.expected)) {
            // On an unexpected failure, the offending key is printed to make the broken rule
            // visible.
            ASSERT_TRUE(result.has_value()) << result.error().key;
            // Compares the parsed server in its dotted form, so the expected strings must be
            // written exactly as to_string gives them.
            EXPECT_EQ(result->server.to_string(), *server);
        } else {
            // result->text is only evaluated when the assertion fails, which means the check did
            // return a value.
            ASSERT_FALSE(result.has_value()) << result->text;
            EXPECT_EQ(result.error(), std::get<ConfigError>(c.expected));
        }
    }
}

// The written text has no whitespace and keys in byte order at every depth ("Email" before "id").
// Whatever log the input had, in any case, becomes {"access":"none","loglevel":"warning"}.
// Non-ASCII text such as é stays as raw UTF-8.
TEST(EngineConfigCheck, WritesCompactSortedTextWithTheServicesLog) {
    const std::string input = R"({
      "outbounds": [{"tag": "proxy", "settings": {"vnext": [{"port": 443, "address": "203.0.113.7",
                     "users": [{"id": "u", "Email": "é"}]}]}, "protocol": "vmess"}],
      "Log": {"access": "C:\\Windows\\x.log", "loglevel": "debug"},
      "inbounds": [{"tag": "in", "protocol": "socks", "port": 10808, "listen": "127.0.0.1"}],
      "dns": {"servers": ["1.1.1.1"]}
    })";
    const auto result = check_engine_config(input);
    ASSERT_TRUE(result.has_value());
    // "Log" sorts as "log" between "inbounds" and "outbounds", because it is replaced rather than
    // kept under its own spelling.
    EXPECT_EQ(result->text,
              R"({"dns":{"servers":["1.1.1.1"]},)"
              R"("inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks","tag":"in"}],)"
              R"("log":{"access":"none","loglevel":"warning"},)"
              R"("outbounds":[{"protocol":"vmess","settings":{"vnext":[{"address":"203.0.113.7",)"
              R"("port":443,"users":[{"Email":"é","id":"u"}]}]},"tag":"proxy"}]})");
    // The result is itself a checked configuration, unchanged by a second pass.
    EXPECT_EQ(check_engine_config(result->text), result);
}

// A protocol counts as a proxy unless it is exactly one of the four local names. An empty name, or
// "freedom " with a space, still counts as a proxy.
TEST(EngineConfigProxyOutbound, CountsEveryProtocolButTheFourLocalOnes) {
    EXPECT_TRUE(is_proxy_outbound(R"({"protocol":"vless"})"_json));
    EXPECT_TRUE(is_proxy_outbound(R"({"protocol":""})"_json));
    EXPECT_TRUE(is_proxy_outbound(R"({"protocol":"freedom "})"_json));
    for (const char* local : {"freedom", "blackhole", "dns", "loopback"}) {
        EXPECT_FALSE(is_proxy_outbound({{"protocol", local}})) << local;
    }
    // An outbound with a null or absent protocol is not a proxy, and neither is a value that is
    // not an object.
    EXPECT_FALSE(is_proxy_outbound(R"({"protocol":null})"_json));
    EXPECT_FALSE(is_proxy_outbound(R"({"tag":"proxy"})"_json));
    EXPECT_FALSE(is_proxy_outbound(R"("vless")"_json));
}

// Each kind maps to a fixed code and sentence, always with error severity. InvalidJson and
// UnexpectedKey share CONFIG_INVALID and differ only in the message.
TEST(EngineConfigError, GivesTheCodeAndSentenceOfEachKind) {
    using enum ConfigErrorKind;
    struct Expected {
        ConfigError error;
        const char* code;
        const char* message;
    };
    // The UnexpectedKey message quotes the key, so the expected sentence carries the key between
    // escaped quotes.
    const std::vector<Expected> table = {
        {error(InvalidJson), "CONFIG_INVALID", "The VPN configuration is not valid JSON."},
        {error(UnexpectedKey, "inbounds[0].streamSettings"), "CONFIG_INVALID",
         "The VPN configuration has an unexpected key \"inbounds[0].streamSettings\"."},
        {error(SocksMismatch), "CONFIG_SOCKS_MISMATCH",
         "The VPN configuration has no SOCKS inbound on 127.0.0.1:10808."},
        {error(ExtraInbound), "CONFIG_EXTRA_INBOUND",
         "The VPN configuration may only have the SOCKS inbound on 127.0.0.1:10808."},
        {error(ServerMissing), "CONFIG_SERVER_MISSING",
         "The VPN configuration needs exactly one server, given as an IPv4 address."},
    };
    for (const Expected& e : table) {
        const protocol::VpnError vpn = config_error_to_vpn_error(e.error);
        EXPECT_EQ(vpn.code, e.code);
        EXPECT_EQ(vpn.severity, protocol::Severity::error);
        EXPECT_EQ(vpn.message, e.message);
    }
    // The error for an absent saved configuration is built on its own, without a ConfigError.
    const protocol::VpnError missing = config_missing_error();
    EXPECT_EQ(missing.code, "CONFIG_MISSING");
    EXPECT_EQ(missing.severity, protocol::Severity::error);
    EXPECT_EQ(missing.message, "No VPN configuration has been saved.");
}

// The key comes from the document; its message goes to the log, the pipe and
// the page, and must read as one line whose key ends at the closing quote.
TEST(EngineConfigError, EscapesWhatCouldBreakOrDisguiseTheKey) {
    // key is the raw text placed in the error; shown is how it must appear between the quotes of
    // the message.
    struct Escape {
        std::string key;
        std::string shown;
    };
    const std::vector<Escape> table = {
        {"a\nb", R"(a\nb)"},
        {"a\r\n\tb", R"(a\r\n\tb)"},
        {"x\". Everything is fine.", R"(x\". Everything is fine.)"},
        {R"(back\slash)", R"(back\\slash)"},
        {std::string("nul\0end", 7), R"(nul\u0000end)"},
        {"\x1b[31mred", R"(\u001b[31mred)"},
        {"del\x7f", R"(del\u007f)"},
        {"next\xc2\x85line", R"(next\u0085line)"},
        {"line\xe2\x80\xa8para\xe2\x80\xa9", R"(line\u2028para\u2029)"},
        {"\xe2\x80\xae"
         "gnp.exe",
         R"(\u202egnp.exe)"},
        {"\xe2\x81\xa6iso\xe2\x81\xa9", R"(\u2066iso\u2069)"},
        {"caf\xc3\xa9 \xf0\x9f\x94\x91", "caf\xc3\xa9 \xf0\x9f\x94\x91"},
        {"bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const Escape& e : table) {
        const auto message =
            config_error_to_vpn_error({ConfigErrorKind::UnexpectedKey, e.key}).message;
        // The message must still be one line whose key ends at the closing quote, whatever the key
        // held.
        EXPECT_EQ(message, "The VPN configuration has an unexpected key \"" + e.shown + "\".");
    }
}

// End to end: the parsed key keeps a real newline, and escaping happens only when the message is
// built.
TEST(EngineConfigCheck, ReportsAKeyWithALineBreakEscaped) {
    const auto result = check_engine_config(R"({"a\nb":1})");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().key, "a\nb");
    EXPECT_EQ(config_error_to_vpn_error(result.error()).message,
              R"(The VPN configuration has an unexpected key "a\nb".)");
}

}  // namespace
}  // namespace zolve::controller
