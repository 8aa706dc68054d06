/*
 * Reads fault switches from two sources into one FaultSwitches: text with one switch per line,
 * where # starts a comment and blank lines are skipped, and a list of words such as command-line
 * arguments. Both feed take_switch, which consumes a switch name and, for exit-after, the next
 * word as its milliseconds. Flags are only ever set, never cleared, so a second source adds to the
 * first and a later exit-after replaces an earlier one.
 */
#include "zolve/tunnel_stand_in/fault_switches.hpp"

#include <charconv>
#include <cstdint>
#include <system_error>
#include <vector>

namespace zolve::tunnel_stand_in {

namespace {

// A day: long enough for any test, short enough to stay far from overflow.
constexpr std::int64_t kMaxExitAfterMs = 86'400'000;

// Accepts a switch written with or without the leading dashes: "--no-adapter" and "no-adapter"
// both give "no-adapter".
std::string_view without_dashes(std::string_view word) {
    if (word.starts_with("--")) {
        word.remove_prefix(2);
    }
    return word;
}

// Takes one switch from the front of `words`, with its argument.
Result<void> take_switch(std::span<const std::string_view>& words, FaultSwitches& switches) {
    // Precondition: `words` is not empty; both callers check before calling.
    const std::string_view name = without_dashes(words.front());
    words = words.subspan(1);
    if (name == "no-adapter") {
        switches.no_adapter = true;
    } else if (name == "adapter-down") {
        switches.adapter_down = true;
    } else if (name == "carry-nothing") {
        switches.carry_nothing = true;
    } else if (name == "exit-after") {
        // -1 stands for "no valid number". A missing word, "12x" (trailing text) and "-5" all end
        // at the range check below, and the word is consumed even when it is bad.
        std::int64_t ms = -1;
        if (!words.empty()) {
            const std::string_view text = words.front();
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
            if (error != std::errc{} || end != text.data() + text.size()) {
                ms = -1;
            }
            words = words.subspan(1);
        }
        if (ms < 0 || ms > kMaxExitAfterMs) {
            return fail("exit-after needs a number of milliseconds from 0 to {}", kMaxExitAfterMs);
        }
        switches.exit_after = std::chrono::milliseconds(ms);
    } else {
        return fail("unknown fault switch (known: no-adapter, adapter-down, carry-nothing, "
                    "exit-after <ms>)");
    }
    return ok();
}

// Splits on spaces, tabs and carriage returns, the last so that CRLF files work: "
// exit-after\t500\r" gives "exit-after" and "500". The words are views into `line`.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) {
            break;
        }
        const auto end = line.find_first_of(" \t\r", start);
        words.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return words;
}

}  // namespace

Result<void> add_fault_lines(std::string_view text, FaultSwitches& switches) {
    std::size_t number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Blank and comment lines are counted too, so errors name the line as it stands in the
        // file.
        ++number;
        // Everything from # to the end of the line is a comment.
        line = line.substr(0, line.find('#'));
        const std::vector<std::string_view> words = words_of(line);
        if (words.empty()) {
            continue;
        }
        std::span<const std::string_view> rest(words);
        auto taken = take_switch(rest, switches);
        if (!taken) {
            return fail("line {}: {}", number, taken.error());
        }
        if (!rest.empty()) {
            return fail("line {}: one switch per line", number);
        }
    }
    return ok();
}

// Errors pass through without a line number, since the words have none.
Result<void> add_fault_words(std::span<const std::string_view> words, FaultSwitches& switches) {
    while (!words.empty()) {
        auto taken = take_switch(words, switches);
        if (!taken) {
            return taken;
        }
    }
    return ok();
}

}  // namespace zolve::tunnel_stand_in
