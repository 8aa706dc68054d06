/*
 * Parses JSON text through nlohmann's SAX interface into a Document that also records, for each
 * object member, the cursor position seen when its key was read, and offers typed readers over the
 * tree. parse rejects raw NUL bytes, then drives sax_parse with two CountingIterators that update
 * one shared Position as bytes are consumed; DocumentBuilder reads that cursor when it meets a key
 * or a fault. ObjectReader walks objects while keeping a dotted member path, so each error names
 * the member and, through position_of, where it stands. The as_* helpers accept only integers that
 * fit the target type.
 */
#include "zolve/base/json_reader.hpp"

#include <fmt/format.h>

#include <iterator>
#include <limits>
#include <vector>

namespace zolve::json {
namespace {

// Every fault text embeds this form.
std::string at(Position p) {
    return fmt::format("line {}, column {}", p.line, p.column);
}

// An input iterator over the text that keeps the line and column of the next
// byte, so the parser's callbacks can tell where they are.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // Every copy points at the same Position, so it tracks how far the parser has read overall,
    // not how far this copy has moved.
    CountingIterator(const char* at, Position* position) : at_(at), position_(position) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        // A newline starts the next line at column 1; any other byte adds one column, so a
        // multi-byte UTF-8 character spans several columns.
        if (*at_ == '\n') {
            ++position_->line;
            position_->column = 1;
        } else {
            ++position_->column;
        }
        ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // Only the text pointer is compared; the shared Position plays no part.
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
        return a.at_ == b.at_;
    }

  private:
    const char* at_;
    Position* position_;
};

}  // namespace

// Builds the tree from the parser's events, refusing what the strict rules
// refuse. Returning false from an event stops the parse.
class DocumentBuilder {
  public:
    using number_integer_t = Value::number_integer_t;
    using number_unsigned_t = Value::number_unsigned_t;
    using number_float_t = Value::number_float_t;
    using string_t = Value::string_t;
    using binary_t = Value::binary_t;

    // `cursor` is the Position the iterators advance; the builder only reads it, to place keys and
    // faults.
    DocumentBuilder(std::string_view text, const Position* cursor) : text_(text), cursor_(cursor) {}

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool v) { return put(Value(v)); }
    bool number_integer(number_integer_t v) { return put(Value(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
    // The number's source text is dropped; only the parsed double is stored.
    bool number_float(number_float_t v, const string_t&) { return put(Value(v)); }
    bool string(string_t& v) { return put(Value(std::move(v))); }
    bool binary(binary_t&) { return refuse("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // A repeated key is refused instead of overwriting the earlier member: for {"a":1,"a":2} the
    // second "a" stops the parse with a duplicate-key fault.
    bool key(string_t& k) {
        Value& object = *stack_.back();
        if (object.contains(k)) {
            return refuse(fmt::format("duplicate key ({})", at(*cursor_)));
        }
        pending_key_ = std::move(k);
        // The key and its position are held until the next value event, which put stores under
        // that key.
        pending_key_end_ = *cursor_;
        return true;
    }

    // `read` counts the bytes the lexer has taken, the offending one last;
    // the cursor may already stand past a byte of lookahead.
    bool parse_error(std::size_t read, const std::string&, const nlohmann::detail::exception&) {
        // Only the first fault is kept, so a fault already set by refuse is not replaced by a
        // generic one.
        if (fault_.empty()) {
            // The offending byte's offset is one less than the count read, with 0 mapping to 0:
            // read = 5 gives offset 4, the fifth byte, and position_at counts the four bytes
            // before it.
            const std::size_t offending = read > 0 ? read - 1 : 0;
            fault_ = fmt::format("not valid JSON ({})", at(position_at(text_, offending)));
        }
        return false;
    }

    std::string take_fault() { return std::move(fault_); }
    Document take_document() { return std::move(document_); }

  private:
    bool refuse(std::string fault) {
        fault_ = std::move(fault);
        return false;
    }

    // Returns the address of the stored value so open can push a new container onto the stack; an
    // empty stack means this is the top-level value.
    Value* put(Value v) {
        if (stack_.empty()) {
            document_.root_ = std::move(v);
            return &document_.root_;
        }
        Value& parent = *stack_.back();
        // Values only ever go into the innermost open container, so the pointers deeper in the
        // stack are not touched by this push.
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // Object members live in map nodes, which keep their address for the
        // life of the tree; that is what makes the position table valid.
        Value& slot = parent[pending_key_];
        slot = std::move(v);
        document_.member_positions_[&slot] = pending_key_end_;
        return &slot;
    }

    bool open(Value container) {
        // The stack size is the current depth, so at most kMaxNesting containers are open at once
        // and the one that would go deeper is refused at the cursor.
        if (stack_.size() >= kMaxNesting) {
            return refuse(
                fmt::format("nested deeper than {} levels ({})", kMaxNesting, at(*cursor_)));
        }
        stack_.push_back(put(std::move(container)));
        return true;
    }

    bool close() {
        // The enclosing container becomes the target of the next value.
        stack_.pop_back();
        return true;
    }

    std::string_view text_;
    const Position* cursor_;
    Document document_;
    std::vector<Value*> stack_;
    string_t pending_key_;
    Position pending_key_end_;
    std::string fault_;
};

// Lookup is by address, so only Values inside this Document's own tree have an entry; a copied
// Value or an array element yields nullopt.
std::optional<Position> Document::position_of(const Value& member) const {
    const auto it = member_positions_.find(&member);
    if (it == member_positions_.end()) return std::nullopt;
    return it->second;
}

Result<Document> parse(std::string_view text) {
    // The parser takes a NUL byte for the end of the input and would accept
    // whatever follows it; JSON text never holds a raw NUL.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return fail("not valid JSON ({})", at(position_at(text, nul)));
    }
    Position cursor;
    // The builder and both iterators share `cursor`, which is how a fault found mid-parse gets its
    // place.
    DocumentBuilder builder(text, &cursor);
    const CountingIterator first(text.data(), &cursor);
    const CountingIterator last(text.data() + text.size(), &cursor);
    bool parsed = false;
    try {
        // With strict set, the parser also rejects anything left after the top-level value.
        parsed = Value::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true);
    } catch (const std::exception&) {
        // The library's own texts quote the input, so only ours are used.
        return fail("not valid JSON ({})", at(cursor));
    }
    if (!parsed) {
        std::string fault = builder.take_fault();
        // A false result with no fault recorded falls back to a generic message at the cursor.
        return fail(fault.empty() ? fmt::format("not valid JSON ({})", at(cursor)) : fault);
    }
    return builder.take_document();
}

// Scans from the start up to `offset`, clamped to the text's size, by the same rules as
// CountingIterator, so positions from either source agree.
Position position_at(std::string_view text, std::size_t offset) {
    Position p;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++p.line;
            p.column = 1;
        } else {
            ++p.column;
        }
    }
    return p;
}

// Negative integers and every floating value are refused, even a whole one such as 3.0.
std::optional<std::uint64_t> as_u64(const Value& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= 0) return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Value& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Unsigned values above the int64 maximum do not fit and give nullopt.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
        return std::nullopt;
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

namespace {
template <typename T>
std::optional<T> as_narrow_unsigned(const Value& v) {
    // The range check is made in 64 bits before narrowing: 256 read as u8 gives nullopt rather
    // than wrapping to 0.
    const auto u = as_u64(v);
    if (!u || *u > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(*u);
}
}  // namespace

std::optional<std::uint32_t> as_u32(const Value& v) {
    return as_narrow_unsigned<std::uint32_t>(v);
}
std::optional<std::uint16_t> as_u16(const Value& v) {
    return as_narrow_unsigned<std::uint16_t>(v);
}
std::optional<std::uint8_t> as_u8(const Value& v) {
    return as_narrow_unsigned<std::uint8_t>(v);
}

// The root reader has an empty path, so its members' paths are their bare keys.
Result<ObjectReader> ObjectReader::root(const Document& document) {
    if (!document.root().is_object()) return fail("expected a JSON object");
    return ObjectReader(document, document.root(), "");
}

ObjectReader::ObjectReader(const Document& document, const Value& object, std::string path)
    : document_(&document), object_(&object), path_(std::move(path)) {}

const Value* ObjectReader::find(std::string_view key) const {
    const auto it = object_->find(key);
    return it == object_->end() ? nullptr : &*it;
}

// Nested paths join with dots: path "a" and key "b" give "a.b".
std::string ObjectReader::member_path(std::string_view key) const {
    return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
}

// The position is added only when the member exists and has a recorded entry; otherwise the
// message names the path alone.
std::string ObjectReader::describe(std::string_view key, std::string_view problem) const {
    const Value* member = find(key);
    const auto position = member ? document_->position_of(*member) : std::nullopt;
    if (position) return fmt::format("`{}` {} ({})", member_path(key), problem, at(*position));
    return fmt::format("`{}` {}", member_path(key), problem);
}

Result<std::reference_wrapper<const Value>> ObjectReader::require(std::string_view key) const {
    const Value* member = find(key);
    if (!member) return fail("missing field `{}`", member_path(key));
    return std::cref(*member);
}

namespace {
template <typename T, typename Convert>
Result<T> read_with(const ObjectReader& reader, std::string_view key, Convert convert,
                    std::string_view expected) {
    // A missing member and a wrong type give different faults; only the type fault can carry a
    // position.
    const Value* member = reader.find(key);
    if (!member) return fail("missing field `{}`", reader.member_path(key));
    if (auto value = convert(*member)) return *value;
    return fail(reader.describe(key, fmt::format("must be {}", expected)));
}
}  // namespace

Result<std::string> ObjectReader::string(std::string_view key) const {
    return read_with<std::string>(
        *this, key,
        [](const Value& v) -> std::optional<std::string> {
            if (v.is_string()) return v.get<std::string>();
            return std::nullopt;
        },
        "a string");
}

Result<bool> ObjectReader::boolean(std::string_view key) const {
    return read_with<bool>(
        *this, key,
        [](const Value& v) -> std::optional<bool> {
            if (v.is_boolean()) return v.get<bool>();
            return std::nullopt;
        },
        "true or false");
}

Result<double> ObjectReader::number(std::string_view key) const {
    return read_with<double>(
        *this, key,
        [](const Value& v) -> std::optional<double> {
            // Integers and floats are both accepted and converted to double.
            if (v.is_number()) return v.get<double>();
            return std::nullopt;
        },
        "a number");
}

Result<std::uint64_t> ObjectReader::u64(std::string_view key) const {
    return read_with<std::uint64_t>(*this, key, as_u64,
                                    "an integer from 0 to 18446744073709551615");
}

Result<std::int64_t> ObjectReader::i64(std::string_view key) const {
    return read_with<std::int64_t>(*this, key, as_i64,
                                   "an integer from -9223372036854775808 to 9223372036854775807");
}

Result<std::uint32_t> ObjectReader::u32(std::string_view key) const {
    return read_with<std::uint32_t>(*this, key, as_u32, "an integer from 0 to 4294967295");
}

Result<std::uint16_t> ObjectReader::u16(std::string_view key) const {
    return read_with<std::uint16_t>(*this, key, as_u16, "an integer from 0 to 65535");
}

Result<std::uint8_t> ObjectReader::u8(std::string_view key) const {
    return read_with<std::uint8_t>(*this, key, as_u8, "an integer from 0 to 255");
}

Result<ObjectReader> ObjectReader::object(std::string_view key) const {
    auto member = require(key);
    // The error is carried over from the reference Result into a Result of ObjectReader.
    if (!member) return fail(member.error());
    if (!member->get().is_object()) return fail(describe(key, "must be an object"));
    return ObjectReader(*document_, member->get(), member_path(key));
}

Result<std::reference_wrapper<const Value>> ObjectReader::array(std::string_view key) const {
    auto member = require(key);
    if (!member) return member;
    if (!member->get().is_array()) return fail(describe(key, "must be an array"));
    return member;
}

Result<std::optional<std::string>> ObjectReader::optional_string(std::string_view key) const {
    const Value* member = find(key);
    // An absent member and a null one both give an empty optional; any other non-string type is an
    // error.
    if (!member || member->is_null()) return std::optional<std::string>();
    if (!member->is_string()) return fail(describe(key, "must be a string or null"));
    return std::optional<std::string>(member->get<std::string>());
}

Result<std::optional<double>> ObjectReader::optional_number(std::string_view key) const {
    const Value* member = find(key);
    if (!member || member->is_null()) return std::optional<double>();
    if (!member->is_number()) return fail(describe(key, "must be a number or null"));
    return std::optional<double>(member->get<double>());
}

}  // namespace zolve::json
