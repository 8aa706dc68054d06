/*
 * Checks that brotli_decompress accepts a stream only when it decodes to exactly the recorded size
 * with nothing after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "zolve/assets/brotli.hpp"

namespace zolve::assets {
namespace {

// brotli -c of "hello hello hello".
const std::string kHello(
    "\x1b\x10\x00\xf8\x8d\x94\x6e\xde\x44\x55\x86\x96\x6c\x20\x6f\x01\x4f\x1c\x60\x1c", 20);

TEST(BrotliDecompress, DecodesWholeStreams) {
    EXPECT_EQ(brotli_decompress(kHello, 17), "hello hello hello");
    EXPECT_EQ(brotli_decompress("\x3b", 0), "");
}

TEST(BrotliDecompress, RejectsStreamsThatDoNotMatchTheirEntry) {
    struct Case {
        const char* name;
        std::string stream;
        std::size_t size;
        const char* error;
    };
    // Each case breaks one rule. 16 and 18 differ from the 17 bytes kHello decodes to, the 10-byte
    // slice ends early, "xy" follows the stream, and empty input is also reported as cut short.
    const Case cases[] = {
        {"larger than recorded", kHello, 16, "brotli: the stream holds more than 16 bytes"},
        {"smaller than recorded", kHello, 18, "brotli: the stream holds 17 bytes, not 18"},
        {"cut short", kHello.substr(0, 10), 17, "brotli: the stream is cut short"},
        {"trailing bytes", kHello + "xy", 17, "brotli: 2 bytes follow the end of the stream"},
        {"not brotli", "\xff\xff\xff\xff", 4, nullptr},
        {"empty input", "", 0, "brotli: the stream is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = brotli_decompress(c.stream, c.size);
        ASSERT_FALSE(result.has_value());
        // For input that is not brotli, the message comes from the library's error string, so only
        // the prefix is checked.
        if (c.error != nullptr) {
            EXPECT_EQ(result.error(), c.error);
        } else {
            EXPECT_TRUE(result.error().starts_with("brotli: ")) << result.error();
        }
    }
}

}  // namespace
}  // namespace zolve::assets
