/*
 * Decodes a DNS response into its header flags, questions and answer records, refusing any byte
 * sequence that does not parse. `Reader` walks a span with a moving offset, and each of its reads
 * fails instead of running past the end. `decode_message` reads the header, then each question,
 * then hands each answer to `read_record`. `read_record` also decodes a CNAME's target with a
 * second reader placed at the record's data. Names come back in escaped text form; `folded_name`
 * lowercases them for comparison. The authority and additional sections, and any bytes after the
 * answers, are never read.
 */
#include "zolve/dns/wire/dns_message.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace zolve::dns::wire {
namespace {

constexpr std::size_t kHeaderSize = 12;
// Counts wire bytes, including each label's length byte and the final zero, not the characters of
// the text form.
constexpr std::size_t kMaxNameLength = 255;
// A name has at most 127 labels, so more jumps than that can only be a loop.
constexpr int kMaxPointerJumps = 127;
constexpr std::uint16_t kTypeCname = 5;

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t offset() const { return offset_; }
    // A reader of the same message at another offset.
    Reader at(std::size_t offset) const {
        Reader other(bytes_);
        other.offset_ = offset;
        return other;
    }
    std::size_t size() const { return bytes_.size(); }

    std::optional<std::uint16_t> u16() {
        // Comparing the bytes left, rather than offset_ + 2, cannot overflow; it relies on offset_
        // never passing the end, which every read here keeps.
        if (bytes_.size() - offset_ < 2) {
            return std::nullopt;
        }
        const auto value = static_cast<std::uint16_t>((bytes_[offset_] << 8) | bytes_[offset_ + 1]);
        offset_ += 2;
        return value;
    }
    std::optional<std::uint32_t> u32() {
        auto high = u16();
        // The low half is read only if the high half was, so a failure leaves no partial value;
        // the offset may still have moved.
        auto low = high ? u16() : std::nullopt;
        if (!low) {
            return std::nullopt;
        }
        return (std::uint32_t{*high} << 16) | *low;
    }
    std::optional<std::span<const std::uint8_t>> take(std::size_t count) {
        if (bytes_.size() - offset_ < count) {
            return std::nullopt;
        }
        auto part = bytes_.subspan(offset_, count);
        offset_ += count;
        return part;
    }

    // A possibly compressed name starting at the current offset, which moves
    // past the name's bytes in place (not past what pointers lead to).
    Result<std::string> name() {
        std::string text;
        // For example, "host.example" costs 1 + (1+4) + (1+7) = 14 wire bytes.
        std::size_t wire_length = 1;  // the root label
        std::size_t position = offset_;
        std::optional<std::size_t> resume;
        int jumps = 0;
        for (;;) {
            if (position >= bytes_.size()) {
                return fail("truncated name");
            }
            const std::uint8_t length = bytes_[position];
            // Top bits 11 mark a pointer whose 14-bit target is the low six bits of this byte
            // followed by the next byte.
            if ((length & 0xC0) == 0xC0) {
                if (position + 1 >= bytes_.size()) {
                    return fail("truncated compression pointer");
                }
                const std::size_t target =
                    (std::size_t{length & 0x3Fu} << 8) | bytes_[position + 1];
                // Only backward pointers are allowed, which refuses a pointer to itself or to
                // later bytes; a label followed by a pointer back to it can still loop, and the
                // jump limit or the length limit ends that.
                if (target >= position || ++jumps > kMaxPointerJumps) {
                    return fail("compression pointer loop");
                }
                // Only the first pointer sets where reading resumes, since the name's in-place
                // bytes end right after it, two bytes on.
                if (!resume) {
                    resume = position + 2;
                }
                position = target;
                continue;
            }
            // Label types 01 and 10 are refused.
            if ((length & 0xC0) != 0) {
                return fail("unsupported label type");
            }
            if (length == 0) {
                // For "edge" followed by a pointer, the offset ends just past the pointer, 7 bytes
                // on, not where the pointer led.
                offset_ = resume ? *resume : position + 1;
                return text;
            }
            if (bytes_.size() - position - 1 < length) {
                return fail("truncated label");
            }
            wire_length += 1 + std::size_t{length};
            // Five 60-byte labels reach 1 + 4*61 = 245 bytes after four labels and 306 after the
            // fifth, so the fifth fails.
            if (wire_length > kMaxNameLength) {
                return fail("name longer than {} bytes", kMaxNameLength);
            }
            if (!text.empty()) {
                text.push_back('.');
            }
            append_label(text, bytes_.subspan(position + 1, length));
            position += 1 + std::size_t{length};
        }
    }

  private:
    // Presentation form: "." and "\" escaped, other bytes outside printable
    // ASCII as \DDD, so that the text means exactly one name.
    static void append_label(std::string& text, std::span<const std::uint8_t> label) {
        for (const std::uint8_t byte : label) {
            // Escaping '.' keeps a dot inside a label apart from a separator; bytes 0x21 to 0x7E
            // stay as they are, and a space, for example, becomes \032.
            if (byte == '.' || byte == '\\') {
                text.push_back('\\');
                text.push_back(static_cast<char>(byte));
            } else if (byte > 0x20 && byte < 0x7F) {
                text.push_back(static_cast<char>(byte));
            } else {
                text += fmt::format("\\{:03}", byte);
            }
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

// Reads owner, type, class, TTL and data length in wire order, each field only if the one before
// succeeded, then copies the data bytes.
Result<ResourceRecord> read_record(Reader& reader) {
    auto owner = reader.name();
    if (!owner) {
        return fail("bad record owner: {}", owner.error());
    }
    const auto type = reader.u16();
    const auto klass = type ? reader.u16() : std::nullopt;
    const auto ttl = klass ? reader.u32() : std::nullopt;
    const auto length = ttl ? reader.u16() : std::nullopt;
    if (!length) {
        return fail("truncated record");
    }
    const std::size_t data_start = reader.offset();
    auto data = reader.take(*length);
    if (!data) {
        return fail("truncated record data");
    }
    // The target stays empty for every type but CNAME.
    ResourceRecord record{std::move(*owner), *type, *klass, *ttl, {data->begin(), data->end()}, {}};
    if (record.type == kTypeCname) {
        // The target may use pointers into the rest of the message, but its
        // own bytes must lie inside the record's data.
        Reader target_reader = reader.at(data_start);
        // Reading from data_start leaves this reader's offset just past the target's in-place
        // bytes, however far its pointers jumped.
        auto target = target_reader.name();
        if (!target) {
            return fail("bad CNAME target: {}", target.error());
        }
        // For a 7-byte record holding "edge" and a pointer, the target ends exactly at data_start
        // + 7 and is accepted; one byte further would be refused.
        if (target_reader.offset() > data_start + *length) {
            return fail("CNAME target runs past its record");
        }
        record.target = std::move(*target);
    }
    return record;
}

}  // namespace

// Only ASCII A to Z change; every other byte, including escaped ones, is kept as it is.
std::string folded_name(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

bool DnsQuestion::same_as(const DnsQuestion& other) const {
    return type == other.type && klass == other.klass &&
           folded_name(name) == folded_name(other.name);
}

Result<DnsMessage> decode_message(std::span<const std::uint8_t> bytes) {
    // With the header's 12 bytes present, the six u16 reads below cannot fail, so their results
    // are dereferenced unchecked.
    if (bytes.size() < kHeaderSize) {
        return fail("DNS message shorter than its header ({} bytes)", bytes.size());
    }
    Reader reader(bytes);
    DnsMessage message;
    message.id = *reader.u16();
    const std::uint16_t flags = *reader.u16();
    // QR is bit 15, TC is bit 9 and the rcode is the low four bits; 0x8180 gives a response, not
    // truncated, rcode 0.
    message.is_response = (flags & 0x8000) != 0;
    message.truncated = (flags & 0x0200) != 0;
    message.rcode = static_cast<std::uint8_t>(flags & 0x000F);
    const std::uint16_t questions = *reader.u16();
    const std::uint16_t answers = *reader.u16();
    // The authority and additional counts are skipped over and their sections are never read.
    reader.u16();
    reader.u16();
    // A question takes at least 5 bytes (root name, type, class), so a count of 65535 in a 20-byte
    // message reserves only 4 places.
    message.questions.reserve(std::min<std::size_t>(questions, bytes.size() / 5));
    for (std::uint16_t i = 0; i < questions; ++i) {
        auto name = reader.name();
        if (!name) {
            return fail("malformed DNS message: question: {}", name.error());
        }
        const auto type = reader.u16();
        const auto klass = type ? reader.u16() : std::nullopt;
        if (!klass) {
            return fail("malformed DNS message: truncated question");
        }
        message.questions.push_back(DnsQuestion{std::move(*name), *type, *klass});
    }
    // A record takes at least 11 bytes: never reserve more than the message holds.
    message.answers.reserve(std::min<std::size_t>(answers, bytes.size() / 11));
    for (std::uint16_t i = 0; i < answers; ++i) {
        auto record = read_record(reader);
        if (!record) {
            // Answers are numbered from 1 in the message.
            return fail("malformed DNS message: answer {}: {}", i + 1, record.error());
        }
        message.answers.push_back(std::move(*record));
    }
    return message;
}

}  // namespace zolve::dns::wire
