/*
 * Tests the updater's checking pieces without any network. They cover strict semantic version
 * parsing and ordering, and canonical base64 decoding. They also cover minisign verification of a
 * package under its expected file name, the reduction of a signature to four lines for the
 * hand-over, manifest reading and platform selection, and splitting of the manifest URL list.
 * SignatureTest makes two key pairs with minisign in a temporary folder once per suite. Two
 * helpers alter signatures and keys at the text level to build cases that must be refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "minisign_fixture.hpp"
#include "zolve/update/base64_text.hpp"
#include "zolve/update/manifest.hpp"
#include "zolve/update/minisign.hpp"
#include "zolve/update/semantic_version.hpp"
#include "zolve/update/update_install.hpp"

namespace zolve::update {
namespace {

using testing::base64;
using ::testing::HasSubstr;
using testing::SigningKey;
using ::testing::StartsWith;

TEST(SemanticVersion, ParsesStrictlyAndKeepsItsStandardForm) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Valid texts must come back unchanged from to_string. The refused ones cover missing or extra
    // parts, leading zeros, empty or malformed pre-release and build parts, path characters, a
    // leading v or space, and a number too large to hold.
    const Case cases[] = {
        {"1.7.0", true},          {"1.7.0-rc.1", true},     {"1.7.0+build.05", true},
        {"1.7.0-rc.1+b-2", true}, {"0.0.0", true},          {"", false},
        {"1.7", false},           {"1.7.0.1", false},       {"01.7.0", false},
        {"1.7.0-", false},        {"1.7.0-01", false},      {"1.7.0-a..b", false},
        {"1.7.0/../x", false},    {"1.7.0-rc/../x", false}, {"v1.7.0", false},
        {" 1.7.0", false},        {"1.7.0+", false},        {"99999999999999999999.0.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_semantic_version(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << (parsed ? "" : parsed.error());
        if (c.valid) {
            EXPECT_EQ(parsed->to_string(), c.text);
        } else {
            EXPECT_FALSE(parsed.error().empty());
        }
    }
    // normalise_version_text accepts forms that parsing refuses: it removes leading v's and
    // surrounding whitespace.
    for (const char* text : {"v1.7.0", "vv1.7.0", " 1.7.0 ", "\t1.7.0\n"}) {
        EXPECT_EQ(normalise_version_text(text), "1.7.0") << text;
    }
}

TEST(SemanticVersion, OrdersReleasesPreReleasesAndBuilds) {
    // The versions are listed in strictly ascending order, so each pair must compare as its
    // indices do. Semver precedence ignores build metadata, but this order ranks builds after the
    // plain release, numeric builds by value (2 before 10), and numeric builds before text.
    const char* ascending[] = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",
        "1.0.0+2",     "1.0.0+10",      "1.0.0+a",
        "1.0.0+a.1",   "1.0.1",         "1.1.0",
        "2.0.0",
    };
    for (std::size_t i = 0; i < std::size(ascending); ++i) {
        for (std::size_t j = 0; j < std::size(ascending); ++j) {
            const auto a = *parse_semantic_version(ascending[i]);
            const auto b = *parse_semantic_version(ascending[j]);
            EXPECT_EQ(a <=> b, i <=> j) << ascending[i] << " vs " << ascending[j];
        }
    }
}

TEST(Base64Text, DecodesOnlyCanonicalStandardBase64) {
    struct Case {
        const char* text;
        const char* decoded;  // null: refused
    };
    // Surrounding whitespace is allowed. Each refused text must be reported with the "not valid
    // base64" message, prefixed by the name passed in.
    const Case cases[] = {
        {"", ""},          {"YQ==", "a"},         {"YWI=", "ab"},
        {"YWJj", "abc"},   {"  YWJj\n", "abc"},   {"YQ=", nullptr},
        {"Y===", nullptr}, {"YQ==YQ==", nullptr}, {"YR==", nullptr},
        {"Y Q=", nullptr}, {"YQ-_", nullptr},     {"YWJj\r\nYQ==", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_base64_text("update signature", c.text);
        if (c.decoded == nullptr) {
            ASSERT_FALSE(decoded);
            EXPECT_THAT(decoded.error(), StartsWith("the update signature is not valid base64: "));
        } else {
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(*decoded, c.decoded);
        }
    }
    // Valid base64 whose bytes are not UTF-8 text gets a different message.
    auto binary = decode_base64_text("update signature", "/w==");
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error(), "the update signature is not text");
}

class SignatureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zolve-update-keys-XXXXXX";
        dir_ = mkdtemp(pattern);
        key_ = new SigningKey(dir_, "maker");
        // A second key pair signs the same bytes to exercise the key id check.
        other_ = new SigningKey(dir_, "other");
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_;
        std::filesystem::remove_all(dir_);
    }
    void SetUp() override { ASSERT_TRUE(key_->ok() && other_->ok()) << "minisign -G failed"; }

    static inline std::filesystem::path dir_;
    static inline SigningKey* key_ = nullptr;
    static inline SigningKey* other_ = nullptr;
};

// The signature text with its trusted comment line replaced.
std::string with_comment(const std::string& signature_text, const std::string& comment) {
    // Assumes the decoded signature has a trusted comment line after its first line. The result is
    // re-encoded, so only the comment differs from a real signature.
    std::string text = *decode_base64(signature_text);
    const std::size_t start = text.find("\ntrusted comment: ") + 1;
    const std::size_t end = text.find('\n', start);
    text.replace(start, end - start, "trusted comment: " + comment);
    return base64(text);
}

// The key text with its key line's algorithm bytes "ED" instead of "Ed".
std::string key_tagged_ed(const std::string& key_text) {
    std::string text = *decode_base64(key_text);
    // The key line is the second line of the decoded text. It is decoded again, one byte is
    // changed, and both layers are re-encoded, so the result is still well-formed base64.
    const std::size_t start = text.find('\n') + 1;
    const std::size_t end = text.find('\n', start);
    std::string key = *decode_base64(text.substr(start, end - start));
    key[1] = 'D';
    text.replace(start, end - start, base64(key));
    return base64(text);
}

TEST_F(SignatureTest, AcceptsOnlyTheMakersSignatureOfTheseBytesUnderThisName) {
    const std::string bytes = "package bytes \x01\x02\xff";
    const std::string name = signed_package_name("1.7.0");
    const std::string good = key_->sign(bytes, name);
    std::string flipped = bytes;
    flipped[3] ^= 0x01;
    struct Case {
        const char* label;
        std::string key;
        std::string bytes;
        std::string signature;
        std::string expected_name;
        std::string error;  // empty: accepted; otherwise the start of the message
    };
    // An empty error means the case is accepted. Both the prehashed and the legacy signature forms
    // are accepted. Editing the trusted comment breaks the signature, and a comment without a file
    // field is reported as signed with no file name.
    const Case cases[] = {
        {"ED", key_->key_text(), bytes, good, name, ""},
        {"legacy Ed", key_->key_text(), bytes, key_->sign(bytes, name, true), name, ""},
        {"another key", key_->key_text(), bytes, other_->sign(bytes, name), name,
         "the installer's signature does not match: it was made with another key (key id "
         "differs)"},
        {"a byte flipped", key_->key_text(), flipped, good, name,
         "the installer's signature does not match: "},
        {"trusted comment edited", key_->key_text(), bytes,
         with_comment(good, "timestamp:1\tfile:" + name), name,
         "the installer's signature does not match: "},
        {"signed as 1.7.0, offered as 1.7.1", key_->key_text(), bytes, good,
         signed_package_name("1.7.1"),
         "the installer was signed as Zolve_1.7.0_amd64.deb, not Zolve_1.7.1_amd64.deb"},
        {"no file field", key_->key_text(), bytes, key_->sign(bytes, name, false, "made by us"),
         name, "the installer was signed as (no file name), not Zolve_1.7.0_amd64.deb"},
        {"signature not base64", key_->key_text(), bytes, "not base64!", name,
         "the update signature is not valid base64: "},
        {"signature of three lines", key_->key_text(), bytes, base64("a\nb\nc\n"), name,
         "the update signature is invalid: "},
        {"key not base64", "%%%", bytes, good, name, "the update public key is not valid base64: "},
        {"key without a key line", base64("untrusted comment: x\n"), bytes, good, name,
         "the update public key is invalid: "},
        {"key tagged ED, as only signatures are", key_tagged_ed(key_->key_text()), bytes, good,
         name, "the update public key is invalid: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto verified = verify_installer(c.key, c.bytes, c.signature, c.expected_name);
        if (c.error.empty()) {
            EXPECT_TRUE(verified) << verified.error();
        } else {
            ASSERT_FALSE(verified);
            EXPECT_THAT(verified.error(), StartsWith(c.error));
        }
    }
}

TEST_F(SignatureTest, TheHandOverCarriesTheFourLinesAlone) {
    const std::string bytes = "package bytes";
    const std::string name = signed_package_name("1.7.0");
    const std::string good = key_->sign(bytes, name);
    std::string padded_text = *decode_base64(good);
    // 20000 extra lines after the four real ones still verify, so verification ignores lines after
    // the fourth.
    for (int i = 0; i < 20000; ++i) {
        padded_text += "extra line\n";
    }
    const std::string padded = base64(padded_text);
    ASSERT_TRUE(verify_installer(key_->key_text(), bytes, padded, name));
    // Both the plain and the padded signature must reduce to exactly the original four-line text,
    // re-encoded as base64.
    for (const std::string& signature : {good, padded}) {
        auto handed = signature_lines_only(signature);
        ASSERT_TRUE(handed) << handed.error();
        EXPECT_TRUE(*handed == good) << handed->size() << " characters handed over";
    }
    auto short_one = signature_lines_only(base64("a\nb\nc\n"));
    ASSERT_FALSE(short_one);
    EXPECT_EQ(short_one.error(), "the update signature is invalid: expected 4 lines, found 3");
}

TEST(Manifest, ReadsTheObjectAndArrayFormsStrictly) {
    // The object form may carry unknown fields and null notes. The array form holds the version,
    // the notes, a third value and the platforms object, in that order.
    const char* object = R"({"version":"v1.7.0","notes":null,"extra":[1],
        "platforms":{"linux-x86_64":{"url":"https://u/p.deb","signature":"c2ln"}}})";
    const char* array =
        R"(["1.7.0","notes","2026-01-01",{"linux-x86_64":{"url":"https://u/p.deb","signature":"c2ln"}}])";
    for (const char* text : {object, array}) {
        auto manifest = read_manifest(text);
        ASSERT_TRUE(manifest) << manifest.error();
        EXPECT_EQ(manifest->platforms.at("linux-x86_64").url, "https://u/p.deb");
        EXPECT_EQ(manifest->platforms.at("linux-x86_64").signature, "c2ln");
    }
    // Refused in turn: truncated JSON, a repeated key, no version, a platform without a signature,
    // notes that are not text, and arrays of three and of five values.
    for (const char* text : {
             "{\"version\":",
             R"({"version":"1.7.0","version":"1.8.0","platforms":{}})",
             R"({"platforms":{}})",
             R"({"version":"1.7.0","platforms":{"linux-x86_64":{"url":"https://u"}}})",
             R"({"version":"1.7.0","notes":5,"platforms":{}})",
             R"(["1.7.0",null,null])",
             R"(["1.7.0",null,null,{},"a fifth value"])",
         }) {
        auto refused = read_manifest(text);
        EXPECT_FALSE(refused) << text;
        if (!refused) {
            EXPECT_FALSE(refused.error().empty());
        }
    }
}

TEST(Manifest, OffersOnlyAStrictlyNewerPackageForThisPlatform) {
    const auto installed = *parse_semantic_version("1.6.1");
    // Each manifest has one platform entry with a fixed URL and signature, so only the version and
    // the platform name vary.
    const auto manifest = [](std::string version, std::string platform) {
        Manifest m;
        m.version = std::move(version);
        m.platforms.emplace(std::move(platform), Platform{"https://u/p.deb", "sig"});
        return m;
    };
    struct Case {
        const char* version;
        const char* platform;
        const char* offered;  // null: nothing
    };
    // Against 1.6.1, build metadata on the same version counts as newer and a pre-release of it as
    // older. The version text is normalised before comparing and is offered in normalised form.
    // Another platform, or an unparsable version, offers nothing.
    const Case cases[] = {
        {"1.7.0", "linux-x86_64", "1.7.0"},
        {" vv1.7.0-rc.1 ", "linux-x86_64", "1.7.0-rc.1"},
        {"1.6.1+b.1", "linux-x86_64", "1.6.1+b.1"},
        {"1.7.0", "windows-x86_64", nullptr},
        {"1.6.1", "linux-x86_64", nullptr},
        {"1.6.0", "linux-x86_64", nullptr},
        {"1.6.1-rc.1", "linux-x86_64", nullptr},
        {"1.7", "linux-x86_64", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        auto offered = select_platform(manifest(c.version, c.platform), installed);
        ASSERT_EQ(offered.has_value(), c.offered != nullptr);
        if (offered) {
            EXPECT_EQ(offered->version, c.offered);
            EXPECT_EQ(offered->url, "https://u/p.deb");
            EXPECT_EQ(offered->signature, "sig");
        }
    }
}

TEST(UpdaterSettings, ManifestUrlsAreTrimmedAndEmptyItemsDropped) {
    // Matches the split rule: items are trimmed, empty ones are dropped, and a trailing comma is
    // harmless.
    EXPECT_EQ(split_manifest_urls(" https://a/x.json , ,https://b/y.json,"),
              (std::vector<std::string>{"https://a/x.json", "https://b/y.json"}));
    EXPECT_TRUE(split_manifest_urls(" , ").empty());
    // The package file name uses hyphens, unlike the underscore form of signed_package_name that
    // appears in the signature error messages.
    EXPECT_EQ(package_file_name("1.7.0"), "Zolve-1.7.0-amd64.deb");
}

}  // namespace
}  // namespace zolve::update
