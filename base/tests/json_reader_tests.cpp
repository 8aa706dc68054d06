/*
 * Checks the JSON parser and ObjectReader. parse must refuse malformed input, duplicate keys
 * within one object and nesting beyond kMaxNesting, giving a line and column but never echoing the
 * input. ObjectReader reads typed fields from a parsed Document and checks integers against each
 * type's exact range. Its errors name a dotted field path and the source position of that field.
 * Positions come from the Document and must survive moving it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zolve/base/json_reader.hpp"

namespace zolve::json {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(JsonParse, RefusesWhatStrictJsonRefusesWithoutQuotingTheInput) {
    struct Case {
        std::string_view text;
        std::string_view fault;
    };
    // Columns are 1-based and point at the byte where parsing fails: with no closing quote, the 12
    // letters end at column 14, so the fault is at column 15, one past the input.
    const Case cases[] = {
        {R"({"password":"hunter2" )", "not valid JSON (line 1, column"},
        {R"({"a":1,"a":2})", "duplicate key (line 1, column 11)"},
        {"{\"outer\":{\"k\":1,\n\"k\":2}}", "duplicate key (line 2, column 4)"},
        {R"({"secret":"x"} trailing)", "not valid JSON"},
        {R"(["unterminated)", "not valid JSON"},
        {"", "not valid JSON"},
        {R"({"a":tru})", "not valid JSON"},
        // The column of the byte where the fault shows, not of the lookahead.
        {R"({"a":1,   "b":"x"  }  x)", "not valid JSON (line 1, column 23)"},
        {R"({"a" 1})", "not valid JSON (line 1, column 6)"},
        {R"({"a":1,})", "not valid JSON (line 1, column 8)"},
        {"{\"a\":\n tru}", "not valid JSON (line 2, column 5)"},
        {R"(["unterminated)", "not valid JSON (line 1, column 15)"},
        // A raw NUL byte ends nothing: what follows it still counts.
        {std::string_view("{\"a\":1}\0{\"b\":2}", 15), "not valid JSON (line 1, column 8)"},
        {std::string_view("{\"a\":1}\0", 8), "not valid JSON (line 1, column 8)"},
    };
    for (const auto& c : cases) {
        const auto doc = parse(c.text);
        ASSERT_FALSE(doc) << c.text;
        EXPECT_THAT(doc.error(), HasSubstr(c.fault)) << c.text;
        // None of the error messages may repeat words taken from the inputs.
        EXPECT_THAT(doc.error(), Not(HasSubstr("hunter2")));
        EXPECT_THAT(doc.error(), Not(HasSubstr("secret")));
        EXPECT_THAT(doc.error(), Not(HasSubstr("trailing")));
    }
}

TEST(JsonParse, RefusesNestingBeyondTheLimitButNotAtIt) {
    // Exactly kMaxNesting brackets open and close, which must parse; one more pair must fail.
    const std::string at_limit = std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']');
    EXPECT_TRUE(parse(at_limit));
    const std::string deeper = "[" + at_limit + "]";
    const auto doc = parse(deeper);
    ASSERT_FALSE(doc);
    EXPECT_THAT(doc.error(), HasSubstr("nested deeper than 256 levels"));
}

// Duplicate detection is per object: the same key in sibling or nested objects is not a duplicate.
TEST(JsonParse, DuplicateKeysInDifferentObjectsAreFine) {
    EXPECT_TRUE(parse(R"({"a":{"x":1},"b":{"x":2},"c":[{"x":1},{"x":2}]})"));
}

TEST(ObjectReader, ChecksIntegersAgainstTheirExactRanges) {
    struct Case {
        std::string_view number;
        bool u64, i64, u32, u8;
    };
    // Each row sits on or just past a type's edge: 255/256 for u8, 2^32 for u32, 2^63 for i64,
    // 2^64 for u64. Integral-looking 1.0 and 1e2, strings and null pass no reader.
    const Case cases[] = {
        {"0", true, true, true, true},
        {"255", true, true, true, true},
        {"256", true, true, true, false},
        {"4294967295", true, true, true, false},
        {"4294967296", true, true, false, false},
        {"9223372036854775807", true, true, false, false},
        {"9223372036854775808", true, false, false, false},
        {"18446744073709551615", true, false, false, false},
        {"18446744073709551616", false, false, false, false},
        {"-1", false, true, false, false},
        {"-9223372036854775808", false, true, false, false},
        {"-9223372036854775809", false, false, false, false},
        {"1.0", false, false, false, false},
        {"1e2", false, false, false, false},
        {"\"1\"", false, false, false, false},
        {"null", false, false, false, false},
    };
    for (const auto& c : cases) {
        // The doubled braces are literal, so the text is an object with one field n holding the
        // row's number.
        const std::string text = fmt::format(R"({{"n":{}}})", c.number);
        const auto doc = parse(text);
        // Every row is valid JSON; only the typed readers may refuse it.
        ASSERT_TRUE(doc) << text;
        const auto reader = ObjectReader::root(*doc);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->u64("n").has_value(), c.u64) << c.number;
        EXPECT_EQ(reader->i64("n").has_value(), c.i64) << c.number;
        EXPECT_EQ(reader->u32("n").has_value(), c.u32) << c.number;
        EXPECT_EQ(reader->u8("n").has_value(), c.u8) << c.number;
    }
}

TEST(ObjectReader, DescribesFaultsByPathLineAndColumn) {
    const auto doc =
        parse("{\"id\": 7,\n \"body\": {\"type\": \"ping\", \"timeoutMs\": \"soon\"}}");
    ASSERT_TRUE(doc);
    const auto root = ObjectReader::root(*doc);
    ASSERT_TRUE(root);
    EXPECT_EQ(*root->u64("id"), 7u);
    const auto body = root->object("body");
    ASSERT_TRUE(body);
    EXPECT_EQ(*body->string("type"), "ping");
    EXPECT_EQ(
        body->u64("timeoutMs").error(),
        "`body.timeoutMs` must be an integer from 0 to 18446744073709551615 (line 2, column 38)");
    // A missing field has no source position to report, so only its path is given.
    EXPECT_EQ(body->string("host").error(), "missing field `body.host`");
    EXPECT_EQ(root->object("id").error(), "`id` must be an object (line 1, column 6)");
    // The refused value itself is never quoted in the message.
    EXPECT_THAT(body->u64("timeoutMs").error(), Not(HasSubstr("soon")));
}

TEST(ObjectReader, OptionalFieldsReadMissingAndNullAsNone) {
    const auto doc = parse(R"({"a":null,"b":1.5,"c":"x","d":true})");
    ASSERT_TRUE(doc);
    const auto r = ObjectReader::root(*doc);
    ASSERT_TRUE(r);
    // Missing and null both give success holding nullopt; only a value of the wrong type is an
    // error.
    EXPECT_EQ(*r->optional_number("a"), std::nullopt);
    EXPECT_EQ(*r->optional_number("missing"), std::nullopt);
    EXPECT_EQ(*r->optional_number("b"), 1.5);
    EXPECT_FALSE(r->optional_number("c"));
    EXPECT_EQ(*r->optional_string("c"), "x");
    EXPECT_FALSE(r->optional_string("d"));
    EXPECT_EQ(*r->boolean("d"), true);
}

TEST(ObjectReader, RootMustBeAnObject) {
    const auto doc = parse("[1,2]");
    ASSERT_TRUE(doc);
    // root refuses any document whose top value is not an object.
    EXPECT_FALSE(ObjectReader::root(*doc));
}

TEST(Document, PositionsSurviveAMove) {
    auto doc = parse(R"({"list":[{"k":1},{"k":2},{"k":3}]})");
    ASSERT_TRUE(doc);
    Document moved = std::move(*doc);
    const Value& third = moved.root()["list"][2];
    // The third argument becomes the path prefix in messages; column 30 is the colon after k in
    // the third element.
    const auto reader = ObjectReader(moved, third, "list[2]");
    EXPECT_EQ(reader.object("k").error(), "`list[2].k` must be an object (line 1, column 30)");
}

}  // namespace
}  // namespace zolve::json
