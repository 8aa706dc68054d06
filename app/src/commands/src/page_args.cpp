/*
 * Reads a command's page arguments from a shared, immutable JSON document. Each typed getter goes
 * through read, which first tells a missing key from a present but ill-typed one, then wraps the
 * JSON reader's message in the matching rejection text. Copies share the command and the document
 * through shared pointers, so readers handed out stay valid while any copy lives.
 */
#include "zolve/commands/page_args.hpp"

#include <fmt/format.h>

#include <utility>

namespace zolve::commands {

PageArgs::PageArgs(std::string command, json::Document args)
    : command_(std::make_shared<const std::string>(std::move(command))),
      document_(std::make_shared<const json::Document>(std::move(args))) {}

// Malformed text fails with the parser's message, and well-formed non-objects such as [1] or 3
// fail with their own description, so a parsed PageArgs always has an object root.
Result<PageArgs> PageArgs::parse(std::string command, std::string_view args_json) {
    auto document = json::parse(args_json);
    if (!document) {
        return fail("invalid args for command `{}`: {}", command, document.error());
    }
    if (!document->root().is_object()) {
        return fail("invalid args for command `{}`: expected a JSON object", command);
    }
    return PageArgs(std::move(command), std::move(*document));
}

json::ObjectReader PageArgs::object() const {
    // Each call builds a fresh reader over the root; nothing is cached.
    return json::ObjectReader(*document_, document_->root(), "");
}

std::string PageArgs::missing(std::string_view key) const {
    return fmt::format("command {} missing required key {}", *command_, key);
}

std::string PageArgs::invalid(std::string_view key, std::string_view description) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, *command_, description);
}

template <typename T, typename Read>
Result<T> PageArgs::read(std::string_view key, Read read_member) const {
    // Presence is checked before the typed read, so {} asked for port reports the missing text,
    // while {"port": "x"} reports the invalid text with the reader's description.
    const json::ObjectReader reader = object();
    if (!reader.contains(key)) {
        return fail(missing(key));
    }
    Result<T> value = read_member(reader);
    if (!value) {
        return fail(invalid(key, value.error()));
    }
    return value;
}

// Unlike read, this returns the raw value without any type check; the reference points into the
// shared document.
Result<std::reference_wrapper<const json::Value>> PageArgs::required(std::string_view key) const {
    const json::Value* value = object().find(key);
    if (value == nullptr) {
        return fail(missing(key));
    }
    return std::cref(*value);
}

Result<bool> PageArgs::boolean(std::string_view key) const {
    return read<bool>(key, [&](const json::ObjectReader& r) { return r.boolean(key); });
}

Result<std::string> PageArgs::string(std::string_view key) const {
    return read<std::string>(key, [&](const json::ObjectReader& r) { return r.string(key); });
}

Result<std::int64_t> PageArgs::i64(std::string_view key) const {
    return read<std::int64_t>(key, [&](const json::ObjectReader& r) { return r.i64(key); });
}

Result<std::uint64_t> PageArgs::u64(std::string_view key) const {
    return read<std::uint64_t>(key, [&](const json::ObjectReader& r) { return r.u64(key); });
}

Result<std::optional<std::string>> PageArgs::optional_string(std::string_view key) const {
    // There is no presence check here, because absent or null is a valid nothing, so every failure
    // is reported as an invalid value.
    auto value = object().optional_string(key);
    if (!value) {
        return fail(invalid(key, value.error()));
    }
    return value;
}

// The nested reader points into document_, which is why a copy of these arguments must outlive it.
Result<json::ObjectReader> PageArgs::object(std::string_view key) const {
    return read<json::ObjectReader>(key,
                                    [&](const json::ObjectReader& r) { return r.object(key); });
}

Result<std::vector<std::string>> PageArgs::strings(std::string_view key) const {
    return read<std::vector<std::string>>(
        key, [&](const json::ObjectReader& r) -> Result<std::vector<std::string>> {
            // If the array read fails, its text is kept as is, and read then wraps it as invalid
            // for this key.
            auto array = r.array(key);
            if (!array) {
                return fail(array.error());
            }
            std::vector<std::string> items;
            for (const json::Value& item : array->get()) {
                // One non-string element rejects the whole array, e.g. ["a", 1] fails rather than
                // returning ["a"].
                if (!item.is_string()) {
                    return fail(r.describe(key, "must be an array of strings"));
                }
                items.push_back(item.get<std::string>());
            }
            return items;
        });
}

}  // namespace zolve::commands
