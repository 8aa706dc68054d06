/*
 * Tests bind_to_interface, which rewrites a configuration text so its direct traffic leaves
 * through one named interface. Each exactly "freedom" outbound gets
 * streamSettings.sockopt.interface set to the alias, keeping other keys. A blackhole outbound
 * tagged zolve-drop is appended. A rule sending multicast and broadcast to it is placed first in
 * routing.rules, and routing and its rules list are created when absent. Output keys appear in
 * byte order. The rewrite helper folds a failure into an "error: " string, so each case compares
 * one string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolve/base/json_reader.hpp"
#include "zolve/service/controller/engine_config_rewrite.hpp"

namespace zolve::controller {
namespace {

// Appended as the last outbound on every successful rewrite, even when an identical one is already
// present.
constexpr const char* kDropOutbound = R"({"protocol":"blackhole","tag":"zolve-drop"})";
constexpr const char* kDropRule =
    R"({"ip":["224.0.0.0/4","255.255.255.255/32"],"outboundTag":"zolve-drop"})";

// A failure becomes "error: " plus its text, so the expected string can be either output or error.
std::string rewrite(const std::string& text, std::string_view alias = "eth0") {
    auto result = bind_to_interface(text, alias);
    return result ? *result : "error: " + result.error();
}

TEST(EngineConfigRewrite, BindsDirectOutboundsAndDropsMulticastAndBroadcast) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    // The routing object the rewrite creates when the input has none: the drop rule alone.
    const std::string drop_rule_only = std::string(R"("routing":{"rules":[)") + kDropRule + "]}";
    // Only objects whose protocol is exactly "freedom" are bound; "Freedom", strings and other
    // protocols pass through unchanged. A streamSettings or sockopt that is not an object fails
    // rather than being replaced. Outbounds must be a list, routing an object, and routing.rules a
    // list.
    const std::vector<Case> cases = {
        {"direct outbound gains a sockopt and routing gains its rules",
         R"({"outbounds":[{"protocol":"freedom"}]})",
         std::string(R"({"outbounds":[{"protocol":"freedom","streamSettings":{"sockopt":)"
                     R"({"interface":"eth0"}}},)") +
             kDropOutbound + "]," + drop_rule_only + "}"},
        {"existing sockopt keeps its other keys, the interface is replaced",
         R"({"outbounds":[{"protocol":"freedom","streamSettings":{"network":"tcp",)"
         R"("sockopt":{"interface":"wlan0","mark":255}}}]})",
         std::string(R"({"outbounds":[{"protocol":"freedom","streamSettings":{"network":"tcp",)"
                     R"("sockopt":{"interface":"eth0","mark":255}}},)") +
             kDropOutbound + "]," + drop_rule_only + "}"},
        {"other outbounds are left alone, the drop outbound comes last",
         R"({"outbounds":[{"protocol":"vless"},{"protocol":"Freedom"},"x",{"protocol":"blackhole"}]})",
         std::string(R"({"outbounds":[{"protocol":"vless"},{"protocol":"Freedom"},"x",)"
                     R"({"protocol":"blackhole"},)") +
             kDropOutbound + "]," + drop_rule_only + "}"},
        {"the drop rule goes before the existing rules",
         R"({"outbounds":[],"routing":{"domainStrategy":"AsIs","rules":[{"outboundTag":"a"},)"
         R"({"outboundTag":"b"}]}})",
         std::string(R"({"outbounds":[)") + kDropOutbound +
             R"(],"routing":{"domainStrategy":"AsIs","rules":[)" + kDropRule +
             R"(,{"outboundTag":"a"},{"outboundTag":"b"}]}})"},
        {"routing without rules gains the list", R"({"outbounds":[],"routing":{"balancers":[]}})",
         std::string(R"({"outbounds":[)") + kDropOutbound +
             R"(],"routing":{"balancers":[],"rules":[)" + kDropRule + "]}}"},
        {"an existing drop rule is not looked for",
         std::string(R"({"outbounds":[)") + kDropOutbound + R"(],"routing":{"rules":[)" +
             kDropRule + "]}}",
         std::string(R"({"outbounds":[)") + kDropOutbound + "," + kDropOutbound +
             R"(],"routing":{"rules":[)" + kDropRule + "," + kDropRule + "]}}"},
        {"stream settings that are not an object",
         R"({"outbounds":[{"protocol":"freedom","streamSettings":"x"}]})",
         "error: a direct outbound has malformed streamSettings"},
        {"sockopt that is not an object",
         R"({"outbounds":[{"protocol":"freedom","streamSettings":{"sockopt":[]}}]})",
         "error: a direct outbound has malformed streamSettings"},
        {"routing as a list", R"({"outbounds":[],"routing":[]})",
         "error: routing is not an object"},
        {"rules as an object", R"({"outbounds":[],"routing":{"rules":{}}})",
         "error: routing.rules is not a list"},
        {"no outbounds", R"({"routing":{}})", "error: outbounds is not a list"},
        {"outbounds as an object", R"({"outbounds":{}})", "error: outbounds is not a list"},
        {"not an object", "[]", "error: the config is not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rewrite(c.input), c.output);
    }
}

// A text that does not parse fails with json::parse's own description, unchanged.
TEST(EngineConfigRewrite, GivesTheParsersDescriptionForText) {
    const auto expected = json::parse("{\"outbounds\":").error();
    EXPECT_EQ(rewrite("{\"outbounds\":"), "error: " + expected);
}

// The alias is written as a JSON string, so a quote becomes \" and a backslash becomes \\.
TEST(EngineConfigRewrite, WritesTheAliasAsAJsonString) {
    EXPECT_EQ(rewrite(R"({"outbounds":[{"protocol":"freedom"}]})", "Ethernet \"2\"\\"),
              std::string(R"({"outbounds":[{"protocol":"freedom","streamSettings":{"sockopt":)"
                          R"({"interface":"Ethernet \"2\"\\"}}},)") +
                  kDropOutbound + R"(],"routing":{"rules":[)" + kDropRule + "]}}");
    // An alias that is not valid UTF-8 is refused even though no freedom outbound would use it.
    EXPECT_EQ(rewrite(R"({"outbounds":[]})", "eth\xff"),
              "error: the interface alias is not valid UTF-8");
}

}  // namespace
}  // namespace zolve::controller
