/*
 * Writes compact JSON lines for the pipe by appending to one string. A stack of per-object flags
 * decides where commas go, so calls must open and close objects in pairs and put key() before each
 * value inside an object. Strings go through one escaper, and text that is not pure ASCII is first
 * run through lossy UTF-8 decoding. Integers are written with to_chars, and doubles in their
 * shortest form with a fraction forced on. finish() adds the single line feed and moves the text
 * out, so each builder yields one line.
 */
#include "json_line_builder.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>

#include "zolve/base/text.hpp"

namespace zolve::protocol::detail {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A line of pure ASCII is already valid UTF-8, so it can skip the decoding pass.
bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Only '"', '\\' and bytes below 0x20 are escaped; bytes from 0x80 up are copied as they are, so
// the input must already be valid UTF-8. key() passes names straight here without decoding.
void append_escaped(std::string& out, std::string_view valid_utf8) {
    out.reserve(out.size() + valid_utf8.size() + 2);
    out += '"';
    for (const char c : valid_utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHexDigits[byte >> 4];
                    out += kHexDigits[byte & 0x0F];
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
    // The longest forms are 20 digits for the largest uint64 and 20 characters, sign included, for
    // the smallest int64, both within 24.
    std::array<char, 24> digits{};
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    (void)ec;  // 24 characters hold every 64-bit integer
    out.append(digits.data(), end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // Non-ASCII text is decoded first, and the decoded copy is what gets escaped.
    if (is_ascii(text)) {
        append_escaped(out, text);
        return;
    }
    // Valid UTF-8 comes back unchanged; only bad sequences are replaced.
    append_escaped(out, text::decode_utf8_lossy(text));
}

void append_json_double(std::string& out, double value) {
    std::array<char, 32> chars{};
    const auto [end, ec] = std::to_chars(chars.data(), chars.data() + chars.size(), value);
    (void)ec;  // the shortest form of a double fits in 32 characters
    const std::string_view form(chars.data(), static_cast<std::size_t>(end - chars.data()));
    out += form;
    // JSON readers take "12" for an integer; the protocol wants a number
    // that is visibly a double.
    if (form.find_first_of(".e") == std::string_view::npos) {
        // The shortest form of 12.0 is "12", which becomes "12.0", and -0.0 becomes "-0.0"; 1e+21
        // already has an exponent and is left alone.
        out += ".0";
    }
}

JsonLineBuilder& JsonLineBuilder::open_object() {
    out_ += '{';
    // A new object starts with no members, so its first key gets no comma.
    has_members_.push_back(false);
    return *this;
}

JsonLineBuilder& JsonLineBuilder::close_object() {
    out_ += '}';
    has_members_.pop_back();
    return *this;
}

JsonLineBuilder& JsonLineBuilder::key(std::string_view name) {
    // Every key after the first in the same object is preceded by a comma: {"a":1,"b":2}.
    if (has_members_.back()) {
        out_ += ',';
    }
    has_members_.back() = true;
    append_escaped(out_, name);
    out_ += ':';
    return *this;
}

JsonLineBuilder& JsonLineBuilder::string(std::string_view text) {
    append_json_string(out_, text);
    return *this;
}

JsonLineBuilder& JsonLineBuilder::unsigned_integer(std::uint64_t value) {
    append_integer(out_, value);
    return *this;
}

JsonLineBuilder& JsonLineBuilder::signed_integer(std::int64_t value) {
    append_integer(out_, value);
    return *this;
}

JsonLineBuilder& JsonLineBuilder::number_or_null(std::optional<double> value) {
    // JSON has no form for NaN or infinity, so those are written as null, exactly like an absent
    // value.
    if (!value || !std::isfinite(*value)) {
        out_ += "null";
    } else {
        append_json_double(out_, *value);
    }
    return *this;
}

JsonLineBuilder& JsonLineBuilder::null() {
    out_ += "null";
    return *this;
}

// The && qualifier means this is called on a temporary or a moved builder, whose text is moved out
// rather than copied.
std::string JsonLineBuilder::finish() && {
    out_ += '\n';
    return std::move(out_);
}

}  // namespace zolve::protocol::detail
