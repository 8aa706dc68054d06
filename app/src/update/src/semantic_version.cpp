/*
 * Parses, orders and formats semantic versions. parse_semantic_version first splits off build
 * metadata after the first '+', then a pre-release after the first '-' of what remains, then
 * exactly three dot-separated numbers. Ordering compares the numbers, ranks a release above any
 * pre-release, then compares pre-release identifiers and, if both have it, build metadata, so
 * versions differing only in build do not compare equal. normalise_version_text prepares loosely
 * written text for parsing.
 */
#include "zolve/update/semantic_version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "zolve/base/text.hpp"

namespace zolve::update {

namespace {

bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Always returns at least one part and keeps empty ones: "1..2" gives ["1", "", "2"], and "" gives
// [""].
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// "0" is accepted but "01" is not; from_chars fails for values above the largest uint64_t, which
// is reported as too large.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
    if (!is_digits(text)) {
        return fail("the {} number is not a number", what);
    }
    if (text.size() > 1 && text.front() == '0') {
        return fail("the {} number has a leading zero", what);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return fail("the {} number is too large", what);
    }
    return value;
}

// Pre-release identifiers use numeric_strict, while build metadata allows numeric identifiers such
// as "007"; '-' is an identifier character, so "rc-1" is a single identifier.
Result<void> check_identifiers(std::string_view text, std::string_view what, bool numeric_strict) {
    for (std::string_view part : split_dots(text)) {
        if (part.empty()) {
            return fail("the {} has an empty identifier", what);
        }
        if (!std::all_of(part.begin(), part.end(), is_identifier_char)) {
            return fail("the {} holds a character other than [0-9A-Za-z-]", what);
        }
        if (numeric_strict && is_digits(part) && part.size() > 1 && part.front() == '0') {
            return fail("a numeric {} identifier has a leading zero", what);
        }
    }
    return ok();
}

// Identifiers compared as the version order says; numbers with leading zeros
// (build metadata allows them) by value, then by length.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_number = is_digits(a);
    const bool b_number = is_digits(b);
    if (a_number && b_number) {
        const auto trim = [](std::string_view s) {
            // An all-zero identifier trims to empty, so "0" and "00" have equal value and are then
            // ordered by raw length.
            const std::size_t first = std::min(s.find_first_not_of('0'), s.size());
            return s.substr(first);
        };
        const std::string_view ta = trim(a);
        const std::string_view tb = trim(b);
        if (ta.size() != tb.size()) {
            return ta.size() <=> tb.size();
        }
        if (const int c = ta.compare(tb); c != 0) {
            return c <=> 0;
        }
        return a.size() <=> b.size();
    }
    if (a_number != b_number) {
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

// When one list is a prefix of the other, the longer one is greater: "alpha" < "alpha.1".
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
    const auto left = split_dots(a);
    const auto right = split_dots(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (const auto c = compare_identifier(left[i], right[i]); c != 0) {
            return c;
        }
    }
    return left.size() <=> right.size();
}

}  // namespace

std::string SemanticVersion::to_string() const {
    std::string text = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre_release.empty()) {
        text += "-" + pre_release;
    }
    if (!build.empty()) {
        text += "+" + build;
    }
    return text;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
    if (const auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0) {
        return c;
    }
    if (a.pre_release.empty() != b.pre_release.empty()) {
        // A version without a pre-release is greater, so 1.0.0 > 1.0.0-rc.1.
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (!a.pre_release.empty()) {
        if (const auto c = compare_identifiers(a.pre_release, b.pre_release); c != 0) {
            return c;
        }
    }
    // When only one side has build metadata, the one without is less; when neither has it the
    // versions are equal.
    if (a.build.empty() || b.build.empty()) {
        return !a.build.empty() <=> !b.build.empty();
    }
    return compare_identifiers(a.build, b.build);
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    if (text.empty()) {
        return fail("empty string, expected a semver version");
    }
    SemanticVersion version;
    std::string_view rest = text;
    // '+' is split first because build metadata may contain '-': "1.0.0-rc.1+b-7" gives build
    // "b-7" and pre-release "rc.1".
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        if (auto checked = check_identifiers(version.build, "build metadata", false); !checked) {
            return fail(std::move(checked.error()));
        }
    }
    // Only the first '-' splits, so "1.0.0-rc-1" has pre-release "rc-1".
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        if (auto checked = check_identifiers(version.pre_release, "pre-release", true); !checked) {
            return fail(std::move(checked.error()));
        }
    }
    const auto numbers = split_dots(rest);
    if (numbers.size() != 3) {
        return fail("expected major.minor.patch, found {} dot-separated parts", numbers.size());
    }
    // Parallel tables let one loop fill and name the three numeric fields in order.
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    const char* names[] = {"major", "minor", "patch"};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = parse_number(numbers[i], names[i]);
        if (!number) {
            return fail(std::move(number.error()));
        }
        *fields[i] = *number;
    }
    return version;
}

std::string normalise_version_text(std::string_view text) {
    std::string_view trimmed = text::trim_unicode(text);
    // Every leading lowercase 'v' is removed after trimming, so " vv1.0.0" becomes "1.0.0".
    while (trimmed.starts_with('v')) {
        trimmed.remove_prefix(1);
    }
    return std::string(trimmed);
}

}  // namespace zolve::update
