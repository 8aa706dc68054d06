#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/base/json_reader.hpp"
#include "zolve/base/result.hpp"

namespace zolve::commands {

// The one reader of a command's page arguments: the JSON object the page
// sent with its call, read key by key with the strict JSON reader. Every
// command reads its arguments through it, so that a missing or ill-typed
// argument rejects the call with the same two texts:
//   "command {} missing required key {}"            (command, key)
//   "invalid args `{}` for command `{}`: {}"        (key, command, description)
// The description is the JSON reader's, which never quotes the input. A copy
// shares the document.
class PageArgs {
  public:
    // `args` must hold an object.
    PageArgs(std::string command, json::Document args);
    // `args_json` must be one JSON object; anything else fails with
    // "invalid args for command `{}`: {}".
    static Result<PageArgs> parse(std::string command, std::string_view args_json);

    const std::string& command() const { return *command_; }
    const json::Document& document() const { return *document_; }
    json::ObjectReader object() const;

    Result<std::reference_wrapper<const json::Value>> required(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::string> string(std::string_view key) const;
    Result<std::vector<std::string>> strings(std::string_view key) const;
    // JSON integers only: no fraction, no exponent, within the type's range.
    Result<std::int64_t> i64(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    // Absent or null reads as nothing.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    // A nested object; valid while a copy of this lives.
    Result<json::ObjectReader> object(std::string_view key) const;

    std::string missing(std::string_view key) const;
    // The rejection for a value of `key` that the command's own checks refuse.
    std::string invalid(std::string_view key, std::string_view description) const;

  private:
    template <typename T, typename Read>
    Result<T> read(std::string_view key, Read read_member) const;

    std::shared_ptr<const std::string> command_;
    std::shared_ptr<const json::Document> document_;
};

}  // namespace zolve::commands
