#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/base/json_reader.hpp"
#include "zolve/base/result.hpp"

namespace zolve::shell {

// The argument object of one call, read by key with the dispatcher's texts:
// "command {} missing required key {}" for an absent key and
// "invalid args `{}` for command `{}`: {}" for a value of the wrong type (the
// strict reader's description, which never quotes the input). A copy shares
// the document.
class PageArgs {
  public:
    PageArgs(std::string command, json::Document args);

    const std::string& command() const { return *command_; }
    const json::Document& document() const { return *document_; }
    json::ObjectReader object() const;

    Result<std::reference_wrapper<const json::Value>> required(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::string> string(std::string_view key) const;
    Result<std::vector<std::string>> strings(std::string_view key) const;
    Result<json::ObjectReader> object(std::string_view key) const;

    std::string missing(std::string_view key) const;
    std::string invalid(std::string_view key, std::string_view description) const;

  private:
    template <typename T, typename Read>
    Result<T> read(std::string_view key, Read read_member) const;

    std::shared_ptr<const std::string> command_;
    std::shared_ptr<const json::Document> document_;
};

}  // namespace zolve::shell
