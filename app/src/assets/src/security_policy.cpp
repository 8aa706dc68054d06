/*
 * Splits a policy at ';' into trimmed directives and appends the hashes to the first script-src,
 * or else to the first default-src. The directives are then joined again with "; ". The rebuilt
 * text loses extra spaces and empty directives. A policy with no target directive comes back byte
 * for byte.
 */
#include "zolve/assets/security_policy.hpp"

#include <vector>

namespace zolve::assets {

namespace {

// Only the space character is trimmed; a tab stays part of the directive.
std::string_view trim_spaces(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string_view directive_name(std::string_view directive) {
    // The name is the text up to the first space, and the caller compares it case-sensitively.
    return directive.substr(0, directive.find(' '));
}

}  // namespace

std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string_view> script_hashes,
                                      std::span<const std::string_view> inline_hashes) {
    std::vector<std::string> directives;
    // The <= lets the piece after the last ';' be read, or the whole policy when it has no ';'.
    // For "a;b" the pieces are "a" and "b". A trailing ';' adds an empty piece, which is dropped.
    for (std::size_t start = 0; start <= policy.size();) {
        const std::size_t end = std::min(policy.find(';', start), policy.size());
        if (const std::string_view directive = trim_spaces(policy.substr(start, end - start));
            !directive.empty()) {
            directives.emplace_back(directive);
        }
        start = end + 1;
    }

    std::string* target = nullptr;
    // script-src is looked for across all directives first, so it wins even when default-src comes
    // earlier.
    for (const std::string_view wanted : {"script-src", "default-src"}) {
        for (std::string& directive : directives) {
            if (directive_name(directive) == wanted) {
                target = &directive;
                break;
            }
        }
        if (target != nullptr) {
            break;
        }
    }
    if (target == nullptr) {
        return std::string(policy);
    }
    // Script-file hashes go before inline hashes, each list in the order given.
    for (const auto hashes : {script_hashes, inline_hashes}) {
        for (const std::string_view hash : hashes) {
            target->append(" ").append(hash);
        }
    }

    std::string out;
    for (const std::string& directive : directives) {
        if (!out.empty()) {
            out.append("; ");
        }
        out.append(directive);
    }
    return out;
}

}  // namespace zolve::assets
