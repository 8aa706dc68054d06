/*
 * Tests how fault switches are read from a file's lines and from command-line words. Both
 * spellings must give equal FaultSwitches, words add to what a file already set, and refused input
 * must come back with an error that names the line and the rule it breaks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolve/testing/case_name.hpp"
#include "zolve/tunnel_stand_in/fault_switches.hpp"

namespace zolve::tunnel_stand_in {
namespace {

using std::chrono::milliseconds;

// The file text covers what a line may carry: a full-line comment, a blank line, surrounding
// spaces, a CRLF ending and a trailing comment after the number. The words cover an optional
// leading "--".
TEST(FaultSwitches, FileLinesAndWordsGiveTheSameSwitches) {
    FaultSwitches expected;
    expected.adapter_down = true;
    expected.carry_nothing = true;
    expected.exit_after = milliseconds(1500);

    FaultSwitches from_file;
    ASSERT_TRUE(add_fault_lines("# faults of one test\n\nadapter-down\n  carry-nothing  \r\n"
                                "exit-after 1500 # then exit\n",
                                from_file));
    EXPECT_EQ(from_file, expected);

    FaultSwitches from_words;
    const std::vector<std::string_view> words{"--adapter-down", "carry-nothing", "--exit-after",
                                              "1500"};
    ASSERT_TRUE(add_fault_words(words, from_words));
    EXPECT_EQ(from_words, expected);
}

TEST(FaultSwitches, WordsAddToTheFile) {
    FaultSwitches switches;
    ASSERT_TRUE(add_fault_lines("no-adapter\n", switches));
    // exit-after 0 is accepted as the low end of the range, and the earlier no-adapter survives,
    // so add_fault_words adds to the struct rather than resetting it.
    const std::vector<std::string_view> words{"exit-after", "0"};
    ASSERT_TRUE(add_fault_words(words, switches));
    EXPECT_TRUE(switches.no_adapter);
    EXPECT_EQ(switches.exit_after, milliseconds(0));
}

struct RefusedLines {
    std::string text;
    std::string error;
};

class RefusedFaultLines : public ::testing::TestWithParam<RefusedLines> {};

TEST_P(RefusedFaultLines, SayWhy) {
    FaultSwitches switches;
    const auto added = add_fault_lines(GetParam().text, switches);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), GetParam().error);
}

// Each refused text must fail with exactly this message. The exit-after cases cover a missing
// value, a fraction, a negative and 86400001, one past the inclusive upper limit. The generator
// names each case from its index and text.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFaultLines,
    ::testing::Values(
        RefusedLines{"no-adapter\ncarry-everything\n",
                     "line 2: unknown fault switch (known: no-adapter, adapter-down, "
                     "carry-nothing, exit-after <ms>)"},
        RefusedLines{"exit-after\n",
                     "line 1: exit-after needs a number of milliseconds from 0 to 86400000"},
        RefusedLines{"exit-after 1.5\n",
                     "line 1: exit-after needs a number of milliseconds from 0 to 86400000"},
        RefusedLines{"exit-after -1\n",
                     "line 1: exit-after needs a number of milliseconds from 0 to 86400000"},
        RefusedLines{"exit-after 86400001\n",
                     "line 1: exit-after needs a number of milliseconds from 0 to 86400000"},
        RefusedLines{"no-adapter adapter-down\n", "line 1: one switch per line"}),
    [](const auto& c) { return zolve::testing::case_name(c.index, c.param.text); });

// On the command line, a trailing exit-after with no word after it fails rather than being
// ignored.
TEST(FaultSwitches, AnExitAfterWithoutItsNumberIsRefusedOnTheCommandLine) {
    FaultSwitches switches;
    const std::vector<std::string_view> words{"carry-nothing", "exit-after"};
    EXPECT_FALSE(add_fault_words(words, switches));
}

}  // namespace
}  // namespace zolve::tunnel_stand_in
