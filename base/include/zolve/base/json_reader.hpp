#pragma once

// A strict JSON reader over nlohmann-json. It refuses duplicate keys and
// over-deep nesting, checks integers against their exact ranges, and writes
// fault descriptions of its own that name the field, the line and the column
// but never quote the input: the input may hold credentials.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zolve/base/result.hpp"

namespace zolve::json {

using Value = nlohmann::json;

struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
    friend bool operator==(const Position&, const Position&) = default;
};

inline constexpr std::size_t kMaxNesting = 256;

// A parsed document that remembers where each object member ended in the
// text. Move-only: the positions refer to the members of its own tree.
class Document {
  public:
    Document() = default;
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const Value& root() const { return root_; }
    // The position just after the key of an object member of this document.
    std::optional<Position> position_of(const Value& member) const;

  private:
    friend class DocumentBuilder;
    Value root_;
    std::unordered_map<const Value*, Position> member_positions_;
};

// Parses one JSON text. Fails on a syntax error, a duplicate key, nesting
// deeper than kMaxNesting, or anything after the value.
Result<Document> parse(std::string_view text);

// Exact conversions of a value; nullopt when the value is not of that type
// or out of range. Integers must be JSON integers (no fraction, no exponent).
std::optional<std::uint64_t> as_u64(const Value& value);
std::optional<std::int64_t> as_i64(const Value& value);
std::optional<std::uint32_t> as_u32(const Value& value);
std::optional<std::uint16_t> as_u16(const Value& value);
std::optional<std::uint8_t> as_u8(const Value& value);

// Reads the members of one object of a document with typed checks. Missing
// members and wrong types give descriptions such as
// "`body.timeoutMs` must be an unsigned 64-bit integer (line 1, column 52)".
class ObjectReader {
  public:
    // Fails unless the document's root is an object.
    static Result<ObjectReader> root(const Document& document);

    // `path` names the object in descriptions ("" for the root).
    ObjectReader(const Document& document, const Value& object, std::string path);

    const Value& value() const { return *object_; }
    const std::string& path() const { return path_; }
    const Value* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    Result<std::string> string(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    Result<std::int64_t> i64(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::uint16_t> u16(std::string_view key) const;
    Result<std::uint8_t> u8(std::string_view key) const;
    Result<ObjectReader> object(std::string_view key) const;
    Result<std::reference_wrapper<const Value>> array(std::string_view key) const;

    // A missing member and null both read as nullopt.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    Result<std::optional<double>> optional_number(std::string_view key) const;

    // "`path.key` <problem> (line L, column C)", for checks of the caller's own.
    std::string describe(std::string_view key, std::string_view problem) const;
    std::string member_path(std::string_view key) const;

  private:
    Result<std::reference_wrapper<const Value>> require(std::string_view key) const;

    const Document* document_;
    const Value* object_;
    std::string path_;
};

// The line and column of a byte offset into `text` (both counted from 1).
Position position_at(std::string_view text, std::size_t offset);

}  // namespace zolve::json
