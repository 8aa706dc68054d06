#include "zolve/protocol/request_line_reader.hpp"

#include <algorithm>
#include <utility>

#include "zolve/base/text.hpp"
#include "zolve/protocol/line_parser.hpp"

namespace zolve::protocol {

RequestLineOutcome read_request_line(std::string_view line) {
    const std::string decoded = text::decode_utf8_lossy(line);
    const std::string_view trimmed = text::trim_unicode(decoded);
    if (trimmed.empty()) return BlankLine{};
    auto envelope = parse_request_envelope(trimmed);
    if (!envelope) {
        return InvalidRequestLine{answer_id_of(trimmed),
                                  std::string(kInvalidRequestPrefix) + envelope.error()};
    }
    // Built in place: moving a finished IncomingRequest into the variant trips
    // a false maybe-uninitialized warning in GCC 12 at -O2.
    return RequestLineOutcome(std::in_place_type<IncomingRequest>, envelope->id,
                              std::move(envelope->body));
}

namespace {

// What a buffer may keep for the lines after a long one.
constexpr std::size_t kKeptCapacity = 128 * 1024;

// A string of exactly `capacity` (reserve() on a string that holds storage
// may double it instead).
void regrow(std::string& buffer, std::size_t capacity) {
    std::string grown;
    grown.reserve(capacity);
    grown.append(buffer);
    buffer.swap(grown);
}

}  // namespace

void RequestLineReader::feed(std::string_view bytes) {
    if (stopped_ || finished_) return;
    compact();
    const std::size_t needed = buffer_.size() + bytes.size();
    if (needed > buffer_.capacity()) {
        // Doubling, but never past a whole line: more than that is refused
        // once the bytes of this read are in.
        const std::size_t doubled = std::min(2 * buffer_.capacity(), kMaxRequestLineBytes + 1);
        regrow(buffer_, std::max(needed, doubled));
    }
    buffer_.append(bytes);
}

void RequestLineReader::finish() {
    finished_ = true;
}

void RequestLineReader::compact() {
    if (consumed_ == 0) return;
    buffer_.erase(0, consumed_);
    consumed_ = 0;
}

void RequestLineReader::shrink() {
    const std::size_t pending = buffer_.size() - consumed_;
    if (buffer_.capacity() <= kKeptCapacity || pending * 4 > buffer_.capacity()) return;
    buffer_ = buffer_.substr(consumed_);
    consumed_ = 0;
}

std::optional<RequestLineOutcome> RequestLineReader::next() {
    if (stopped_) return EndOfStream{};
    const std::string_view pending = std::string_view(buffer_).substr(consumed_);
    // A line feed counts only within the first kMaxRequestLineBytes + 1 bytes.
    const std::size_t window = std::min(pending.size(), kMaxRequestLineBytes + 1);
    const std::size_t feed_at = pending.substr(0, window).find('\n', scanned_);
    if (feed_at != std::string_view::npos) {
        const std::string_view line = pending.substr(0, feed_at + 1);
        consumed_ += line.size();
        scanned_ = 0;
        return read_request_line(line);
    }
    scanned_ = window;
    if (pending.size() > kMaxRequestLineBytes) {
        stopped_ = true;
        std::string().swap(buffer_);
        consumed_ = 0;
        return RequestLineTooLong{};
    }
    if (!finished_) {
        shrink();
        return std::nullopt;
    }
    stopped_ = true;
    if (pending.empty()) return EndOfStream{};
    // The last line may go without its line feed.
    RequestLineOutcome last = read_request_line(pending);
    consumed_ += pending.size();
    return last;
}

}  // namespace zolve::protocol
