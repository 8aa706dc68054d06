#pragma once

// The one reader of a command's page arguments: the JSON object the page
// sent with its call, read key by key with the strict JSON reader. Every
// command reads its arguments through it, so that a missing or ill-typed
// argument rejects the call with the same two texts:
//   "command {} missing required key {}"            (command, key)
//   "invalid args `{}` for command `{}`: {}"        (key, command, description)
// The description is the JSON reader's, which never quotes the input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zolve/base/json_reader.hpp"
#include "zolve/base/result.hpp"

namespace zolve::vpn {

class PageArgs {
  public:
    // `args_json` must be one JSON object; anything else fails with
    // "invalid args for command `{}`: {}".
    static Result<PageArgs> parse(std::string command, std::string_view args_json);

    const std::string& command() const { return command_; }

    Result<std::string> string(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    // JSON integers only: no fraction, no exponent, within the type's range.
    Result<std::int64_t> i64(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    // Absent or null reads as nothing.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    // A nested object, for commands that take one; valid while this lives.
    Result<json::ObjectReader> object(std::string_view key) const;

    // The rejection for a value of `key` that the command's own checks refuse.
    std::string invalid(std::string_view key, std::string_view description) const;

  private:
    PageArgs(std::string command, json::Document document)
        : command_(std::move(command)), document_(std::move(document)) {}
    json::ObjectReader root() const;
    template <typename T, typename Read>
    Result<T> read(std::string_view key, Read read_member) const;

    std::string command_;
    json::Document document_;
};

}  // namespace zolve::vpn
