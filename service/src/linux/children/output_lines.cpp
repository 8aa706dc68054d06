/*
 * Turns a child's raw output bytes into bounded text lines. The splitter keeps an unfinished line
 * across reads, capped at kMaxLineBytes; it yields each line at a newline, and yields the tail at
 * finish. Each line then loses one trailing carriage return, is decoded lossily, and has kName
 * masked. Access lines are told apart by their words.
 */
#include "zolve/service/linux/children/output_lines.hpp"

#include <algorithm>

#include "zolve/base/text.hpp"

namespace zolve::platform_linux {

std::vector<std::string> OutputLineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const auto feed_at = bytes.find('\n');
        const std::string_view part = bytes.substr(0, feed_at);
        // room drops to zero once current_ holds kMaxLineBytes, and the std::min keeps it from
        // underflowing; the rest of an over-long line is dropped, not carried into a new line.
        const std::size_t room = kMaxLineBytes - std::min(current_.size(), kMaxLineBytes);
        current_.append(part.substr(0, std::min(room, part.size())));
        // This records whether the unfinished line got any byte, so finish can tell an empty tail
        // from none; a capped line still counts.
        has_bytes_ = has_bytes_ || !part.empty();
        if (feed_at == std::string_view::npos) {
            break;
        }
        lines.push_back(std::move(current_));
        current_.clear();
        has_bytes_ = false;
        bytes.remove_prefix(feed_at + 1);
    }
    return lines;
}

std::optional<std::string> OutputLineSplitter::finish() {
    // Output ending in a newline, or no output at all, yields no extra line.
    if (!has_bytes_) {
        return std::nullopt;
    }
    has_bytes_ = false;
    std::string last = std::move(current_);
    current_.clear();
    return last;
}

std::string clean_output_line(std::string_view raw) {
    if (raw.ends_with('\r')) {
        raw.remove_suffix(1);
    }
    return mask_engine_name(text::decode_utf8_lossy(raw));
}

std::string mask_engine_name(std::string_view line) {
    constexpr std::string_view kName = "xray";
    std::string out;
    out.reserve(line.size());
    std::size_t at = 0;
    while (at < line.size()) {
        const std::string_view rest = line.substr(at, kName.size());
        const bool match =
            rest.size() == kName.size() &&
            std::equal(rest.begin(), rest.end(), kName.begin(), [](char a, char b) {
                // Only ASCII capitals are lowered, and kName is lower case, so "Xray 1.8" becomes
                // "core 1.8".
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            });
        if (match) {
            out += "core";
            at += kName.size();
        } else {
            out += line[at];
            ++at;
        }
    }
    return out;
}

bool is_access_line(std::string_view line) {
    return line.find(" accepted ") != std::string_view::npos ||
           line.find(" rejected ") != std::string_view::npos;
}

}  // namespace zolve::platform_linux
