/*
 * Checks the child-output helpers. OutputLineSplitter turns arbitrary chunks into lines and
 * clean_output_line cleans each one. is_access_line recognizes access log lines, and OutputRing
 * keeps a bounded history. split_all mimics a reader: it feeds every chunk, cleans each line, then
 * flushes the unterminated tail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolve/service/linux/children/output_lines.hpp"
#include "zolve/service/linux/children/output_ring.hpp"

namespace zolve::platform_linux {
namespace {

std::vector<std::string> split_all(const std::vector<std::string>& chunks) {
    OutputLineSplitter splitter;
    std::vector<std::string> lines;
    for (const auto& chunk : chunks) {
        for (auto& line : splitter.feed(chunk)) {
            lines.push_back(clean_output_line(line));
        }
    }
    // finish yields the text after the last newline, if any. For "one\ntwo" that is "two", while
    // "x\n" yields nothing, so no empty line is added.
    if (auto last = splitter.finish()) {
        lines.push_back(clean_output_line(*last));
    }
    return lines;
}

TEST(OutputLines, SplitsAndCleansLines) {
    // Sent as 3000 bytes and then 7000 bytes, this line comes out cut to 4096 bytes. The rest up
    // to its newline is dropped, and "next" still arrives whole.
    const std::string long_line(10'000, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    } cases[] = {
        {"split across chunks", {"ab", "c\nd", "e\n"}, {"abc", "de"}},
        {"last line without feed", {"one\ntwo"}, {"one", "two"}},
        {"empty lines kept", {"\n\nx\n"}, {"", "", "x"}},
        {"no trailing empty line", {"x\n"}, {"x"}},
        {"one carriage return removed", {"a\r\nb\r\r\n"}, {"a", "b\r"}},
        {"long line cut, next read normally",
         {long_line.substr(0, 3000), long_line.substr(3000) + "\nnext\n"},
         {std::string(4096, 'a'), "next"}},
        {"invalid UTF-8 replaced",
         {"a\xff"
          "b\n"},
         {"a\xEF\xBF\xBD"
          "b"}},
        {"engine name masked",
         {"Xray 1.8 started (XRAY, xRaY)\n"},
         {"core 1.8 started (core, core)"}},
        {"masking does not overlap", {"xxrayray\n"}, {"xcoreray"}},
    };
    // The case name is printed with any mismatch, so a failure shows which case broke.
    for (const auto& c : cases) {
        EXPECT_EQ(split_all(c.chunks), c.lines) << c.name;
    }
}

// The words count only with a space on both sides: "connection accepted" ends without one, and
// "not_accepted" has none before it.
TEST(OutputLines, AccessLinesNeedTheSpaces) {
    EXPECT_TRUE(is_access_line("from 1.2.3.4:5 accepted tcp:a:443"));
    EXPECT_TRUE(is_access_line("from 1.2.3.4:5 rejected  reason"));
    EXPECT_FALSE(is_access_line("connection accepted"));
    EXPECT_FALSE(is_access_line("not_accepted here"));
}

TEST(OutputRing, KeepsTheNewest200InOrder) {
    OutputRing ring;
    for (int i = 1; i <= 250; ++i) {
        ring.push("line " + std::to_string(i));
    }
    const auto lines = ring.lines();
    ASSERT_EQ(lines.size(), 200u);
    EXPECT_EQ(lines.front(), "line 51");
    EXPECT_EQ(lines.back(), "line 250");
}

}  // namespace
}  // namespace zolve::platform_linux
