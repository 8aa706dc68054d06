/*
 * Parses a command's argument text once into a JSON document and keeps it with the command name,
 * then serves one key per call. Each typed getter builds a reader over the document's root and
 * goes through the shared read step. That step turns an absent key into the missing-key text and a
 * refused value into the invalid-args text, so callers forward either text unchanged.
 */
#include "zolve/vpn/page_args.hpp"

#include <utility>

namespace zolve::vpn {

Result<PageArgs> PageArgs::parse(std::string command, std::string_view args_json) {
    auto document = json::parse(args_json);
    if (!document) {
        return fail("invalid args for command `{}`: {}", command, document.error());
    }
    // Well-formed JSON that is not an object, such as `[1]` or `"x"`, is refused here, so every
    // later getter can treat the root as an object.
    if (!document->root().is_object()) {
        return fail("invalid args for command `{}`: expected a JSON object", command);
    }
    return PageArgs(std::move(command), std::move(*document));
}

// A reader is built on each call, so PageArgs keeps no reader state between getters.
json::ObjectReader PageArgs::root() const {
    return json::ObjectReader(document_, document_.root(), "");
}

std::string PageArgs::invalid(std::string_view key, std::string_view description) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, description);
}

template <typename T, typename Read>
Result<T> PageArgs::read(std::string_view key, Read read_member) const {
    const json::ObjectReader reader = root();
    // Presence is checked before the type, so with args `{}` for vpn_ping and key host the result
    // is "command vpn_ping missing required key host" rather than a type error.
    if (!reader.contains(key)) {
        return fail("command {} missing required key {}", command_, key);
    }
    // A present key of the wrong type, such as `{"timeoutMs":"5"}` read with u64, becomes "invalid
    // args `timeoutMs` for command `vpn_ping`: " followed by the reader's description.
    Result<T> value = read_member(reader);
    if (!value) {
        return fail(invalid(key, value.error()));
    }
    return value;
}

Result<std::string> PageArgs::string(std::string_view key) const {
    return read<std::string>(key, [key](const json::ObjectReader& r) { return r.string(key); });
}

Result<bool> PageArgs::boolean(std::string_view key) const {
    return read<bool>(key, [key](const json::ObjectReader& r) { return r.boolean(key); });
}

Result<std::int64_t> PageArgs::i64(std::string_view key) const {
    return read<std::int64_t>(key, [key](const json::ObjectReader& r) { return r.i64(key); });
}

Result<std::uint64_t> PageArgs::u64(std::string_view key) const {
    return read<std::uint64_t>(key, [key](const json::ObjectReader& r) { return r.u64(key); });
}

// There is no presence check here, so an absent key is not a rejection; only a present value the
// reader refuses becomes the invalid-args text.
Result<std::optional<std::string>> PageArgs::optional_string(std::string_view key) const {
    auto value = root().optional_string(key);
    if (!value) {
        return fail(invalid(key, value.error()));
    }
    return value;
}

Result<json::ObjectReader> PageArgs::object(std::string_view key) const {
    return read<json::ObjectReader>(key,
                                    [key](const json::ObjectReader& r) { return r.object(key); });
}

}  // namespace zolve::vpn
