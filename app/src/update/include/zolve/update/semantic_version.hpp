#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

namespace zolve::update {

// A version under Semantic Versioning 2.0.0, with its pre-release and build
// metadata kept as written (dot-separated identifiers, without the "-" and
// "+").
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    // The standard form: "1.7.0", "1.7.0-rc.1+b.5".
    std::string to_string() const;

    // Major, minor, patch; then a release above its pre-releases, pre-releases
    // by identifier (numbers by value and below words, words in ASCII order,
    // a shorter list below a longer one it begins); then build metadata by
    // the same identifier order (none below any) as the last tie-break.
    friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
    friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
        return (a <=> b) == 0;
    }
};

// Parses exactly one version: no white space, no "v", numbers without
// leading zeros that fit 64 bits, non-empty identifiers of [0-9A-Za-z-].
// The reason names what is wrong.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// A page's or a manifest's version text as the updater reads it: trimmed of
// surrounding white space and of every leading "v".
std::string normalise_version_text(std::string_view text);

}  // namespace zolve::update
