/*
 * Cuts complete lines out of the fed bytes, one per call, and remembers how far the line-feed
 * search already got, so an unfinished line is not rescanned after every feed.
 */
#include "zolve/vpn/server_line_reader.hpp"

namespace zolve::vpn {

std::optional<ServerLineOutcome> ServerLineReader::next() {
    if (stopped_) {
        return std::nullopt;
    }
    const std::size_t end = buffer_.find('\n', consumed_ + scanned_);
    if (end == std::string::npos) {
        scanned_ = buffer_.size() - consumed_;
        if (scanned_ > kMaxServerLineBytes) {
            stopped_ = true;
            buffer_.clear();
            return ServerLineTooLong{};
        }
        // Keep only the unfinished line.
        buffer_.erase(0, consumed_);
        consumed_ = 0;
        return std::nullopt;
    }
    // A long line that arrived whole, with its line feed, never reached the unfinished-line check
    // above, so the limit is tested here as well.
    if (end - consumed_ > kMaxServerLineBytes) {
        stopped_ = true;
        buffer_.clear();
        return ServerLineTooLong{};
    }
    std::string text = buffer_.substr(consumed_, end - consumed_);
    consumed_ = end + 1;
    scanned_ = 0;
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    return ServerLine{std::move(text)};
}

}  // namespace zolve::vpn
