/*
 * Table-driven tests for the text helpers: lossy UTF-8 decoding, Unicode white-space trimming,
 * strict IPv4 parsing and conversions of Ipv4Address to and from text and a 32-bit integer.
 */
#include <gtest/gtest.h>

#include "zolve/base/text.hpp"

namespace zolve::text {
namespace {

struct LossyCase {
    std::string_view input;
    std::string_view expected;
};

// A well-formed but truncated prefix collapses to one replacement character, and decoding resumes
// at the byte that broke it. Rows whose second byte already rules the sequence out (overlong,
// surrogate, out of range) get one replacement per byte. NUL passes through.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubsequenceOnce) {
    const LossyCase cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // 4-byte sequence kept
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                         // never-valid byte
        {"\xC3", "\xEF\xBF\xBD"},      // truncated at end
        {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated 3-byte: one U+FFFD
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},                                                     // resumes at the failing byte
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: each byte replaced
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // lone continuation bytes
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const auto& c : cases) {
        // Only the size is printed, since the raw input bytes may not be printable.
        EXPECT_EQ(decode_utf8_lossy(c.input), c.expected)
            << "input of " << c.input.size() << " bytes";
    }
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const LossyCase cases[] = {
        {"  x  ", "x"},
        {"\t\r\n{}\n", "{}"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
        {"\xE2\x80\xA8x\xC2\x85", "x"},      // line separator, next line
        {"a b", "a b"},                      // inner space stays
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
        {" \xEF\xBF\xBD ", "\xEF\xBF\xBD"},
        {"   ", ""},
        {"", ""},
        // Bytes that are not UTF-8 stop the trim and stay as they are.
        {"x\xE2\x80\xA8\x80", "x\xE2\x80\xA8\x80"},
        {"a\xC2\x85\x80 ", "a\xC2\x85\x80"},
        {" \xFF ", "\xFF"},
    };
    // Only leading and trailing white space goes; a byte run that is not valid UTF-8 stops the
    // trim at that end.
    for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.input), c.expected);
}

TEST(ParseIpv4Strict, AcceptsOnlyFourPlainDecimalOctets) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"1.2.3.4", true},    {"0.0.0.0", true},     {"255.255.255.255", true},
        {"10.0.0.1", true},   {"256.1.1.1", false},  {"01.2.3.4", false},
        {"1.2.3.04", false},  {"0x7f.0.0.1", false}, {"1.2.3", false},
        {"1.2.3.4.5", false}, {"1.2.3.", false},     {".1.2.3", false},
        {"1..2.3", false},    {" 1.2.3.4", false},   {"1.2.3.4 ", false},
        {"+1.2.3.4", false},  {"-1.2.3.4", false},   {"1234.1.1.1", false},
        {"127.1", false},     {"2130706433", false}, {"", false},
        {"1.2.3.4\n", false}, {"1.2.3.a", false},    {"0000.1.1.1", false},
    };
    for (const auto& c : cases) {
        // Only four decimal octets from 0 to 255 pass. Leading zeros, hex, signs, spaces,
        // newlines, shorthand forms and a bare integer all fail.
        EXPECT_EQ(parse_ipv4_strict(c.text).has_value(), c.valid) << c.text;
    }
}

TEST(Ipv4Address, RoundTripsThroughTextAndInteger) {
    const auto address = parse_ipv4_strict("203.0.113.7");
    ASSERT_TRUE(address);
    // Text goes in and comes back out unchanged, and the integer form maps back to an equal
    // address.
    EXPECT_EQ(address->to_string(), "203.0.113.7");
    EXPECT_EQ(address->to_u32(), 0xCB007107u);
    EXPECT_EQ(Ipv4Address::from_u32(0xCB007107u), *address);
}

}  // namespace
}  // namespace zolve::text
