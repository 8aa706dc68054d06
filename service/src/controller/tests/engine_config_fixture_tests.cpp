// Runs the shared engine configuration fixtures: every case of cases.json,
// checked and, when valid, rewritten for the fixtures' alias.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "zolve/base/json_reader.hpp"
#include "zolve/service/controller/engine_config_check.hpp"
#include "zolve/service/controller/engine_config_error.hpp"
#include "zolve/service/controller/engine_config_rewrite.hpp"

namespace zolve::controller {
namespace {

// The fixture directory comes from a build definition, so these tests read whatever tree the build
// points them at.
const std::filesystem::path kFixtures = ZOLVE_ENGINE_CONFIG_FIXTURES;

// Binary mode keeps bytes unchanged, so line endings compare exactly. A file that can't be opened
// records a failure and yields an empty string, so the loop goes on.
std::string read_fixture(const std::string& name) {
    std::ifstream in(kFixtures / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns an empty string when the key is absent or not a string, so an unlisted field compares
// equal only to empty output.
std::string text_of(const json::Value& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The alias is read once from the index and used for every case. Each case must have "name" and a
// boolean "valid".
TEST(EngineConfigFixtures, EveryCaseChecksAndRewritesAsListed) {
    const auto index = json::parse(read_fixture("cases.json"));
    ASSERT_TRUE(index.has_value()) << index.error();
    const std::string alias = text_of(index->root(), "alias");
    const json::Value& cases = index->root().at("cases");
    ASSERT_FALSE(cases.empty());

    for (const json::Value& c : cases) {
        const std::string name = text_of(c, "name");
        SCOPED_TRACE(name);
        const auto checked = check_engine_config(read_fixture(name + ".input.json"));
        // An invalid case must fail with the listed code and message, and is then skipped; it
        // never reaches the rewrite.
        if (!c.at("valid").get<bool>()) {
            ASSERT_FALSE(checked.has_value()) << checked->text;
            const protocol::VpnError error = config_error_to_vpn_error(checked.error());
            EXPECT_EQ(error.code, text_of(c, "code"));
            EXPECT_EQ(error.message, text_of(c, "message"));
            continue;
        }
        // A valid case must produce the listed server and exactly the .checked.json bytes, then be
        // rewritten from that checked text.
        ASSERT_TRUE(checked.has_value()) << config_error_to_vpn_error(checked.error()).message;
        EXPECT_EQ(checked->server.to_string(), text_of(c, "server"));
        EXPECT_EQ(checked->text, read_fixture(name + ".checked.json"));

        const auto rewritten = bind_to_interface(checked->text, alias);
        // With rewriteError, the case must fail with that exact string; otherwise the output must
        // equal .expected.json byte for byte.
        if (c.contains("rewriteError")) {
            ASSERT_FALSE(rewritten.has_value()) << *rewritten;
            EXPECT_EQ(rewritten.error(), text_of(c, "rewriteError"));
        } else {
            ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
            EXPECT_EQ(*rewritten, read_fixture(name + ".expected.json"));
        }
    }
}

}  // namespace
}  // namespace zolve::controller
