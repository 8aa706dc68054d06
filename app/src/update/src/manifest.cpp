/*
 * Parses an update manifest in either of two JSON shapes and picks the offered update for this
 * platform. An object root supplies version, notes, pub_date and platforms by name. An array root
 * supplies the same four values by position. Both shapes fill one Manifest whose platforms map
 * keys to a URL and signature. select_platform offers the kPlatformKey entry only when the
 * manifest version parses and is newer than the installed one. Two formatters give the package
 * name as signed and as stored on disk.
 */
#include "zolve/update/manifest.hpp"

#include <fmt/format.h>

#include "zolve/base/json_reader.hpp"

namespace zolve::update {

namespace {

// Both "url" and "signature" must be present as strings; the first one missing or mistyped fails
// the entry.
Result<Platform> read_platform(const json::ObjectReader& reader) {
    auto url = reader.string("url");
    if (!url) {
        return fail(std::move(url.error()));
    }
    auto signature = reader.string("signature");
    if (!signature) {
        return fail(std::move(signature.error()));
    }
    return Platform{std::move(*url), std::move(*signature)};
}

// The first entry that is not an object, or that lacks either field, fails the whole map;
// std::less<> lets callers look entries up with a string_view such as kPlatformKey.
Result<std::map<std::string, Platform, std::less<>>> read_platforms(
    const json::ObjectReader& platforms) {
    std::map<std::string, Platform, std::less<>> read;
    for (const auto& [key, value] : platforms.value().items()) {
        auto entry = platforms.object(key);
        if (!entry) {
            return fail(std::move(entry.error()));
        }
        auto platform = read_platform(*entry);
        if (!platform) {
            return fail(std::move(platform.error()));
        }
        read.emplace(key, std::move(*platform));
    }
    return read;
}

// JSON null yields an empty optional, a string yields its text, and any other type is an error
// naming the position given in `what`.
Result<std::optional<std::string>> optional_text(const json::Value& value, std::string_view what) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (!value.is_string()) {
        return fail("`{}` must be a string or null", what);
    }
    return value.get<std::string>();
}

Result<Manifest> read_object(const json::Document& document) {
    auto root = json::ObjectReader::root(document);
    if (!root) {
        return fail(std::move(root.error()));
    }
    Manifest manifest;
    auto version = root->string("version");
    if (!version) {
        return fail(std::move(version.error()));
    }
    manifest.version = std::move(*version);
    // Both optional fields are read before either is checked, so when both are bad only the notes
    // error is reported.
    auto notes = root->optional_string("notes");
    auto pub_date = root->optional_string("pub_date");
    if (!notes) {
        return fail(std::move(notes.error()));
    }
    if (!pub_date) {
        return fail(std::move(pub_date.error()));
    }
    manifest.notes = std::move(*notes);
    manifest.pub_date = std::move(*pub_date);
    auto platforms = root->object("platforms");
    if (!platforms) {
        return fail(std::move(platforms.error()));
    }
    auto entries = read_platforms(*platforms);
    if (!entries) {
        return fail(std::move(entries.error()));
    }
    manifest.platforms = std::move(*entries);
    return manifest;
}

Result<Manifest> read_array(const json::Document& document) {
    const json::Value& root = document.root();
    // The array form is positional: version, notes, pub_date, platforms, with no more and no fewer
    // values.
    if (root.size() != 4) {
        return fail("a manifest array must hold 4 values, not {}", root.size());
    }
    if (!root[0].is_string()) {
        return fail("`[0]` (version) must be a string");
    }
    Manifest manifest;
    manifest.version = root[0].get<std::string>();
    auto notes = optional_text(root[1], "[1]");
    auto pub_date = optional_text(root[2], "[2]");
    if (!notes) {
        return fail(std::move(notes.error()));
    }
    if (!pub_date) {
        return fail(std::move(pub_date.error()));
    }
    manifest.notes = std::move(*notes);
    manifest.pub_date = std::move(*pub_date);
    if (!root[3].is_object()) {
        return fail("`[3]` (platforms) must be an object");
    }
    // The element is wrapped in an ObjectReader labelled "[3]" so that read_platforms serves both
    // shapes.
    auto entries = read_platforms(json::ObjectReader(document, root[3], "[3]"));
    if (!entries) {
        return fail(std::move(entries.error()));
    }
    manifest.platforms = std::move(*entries);
    return manifest;
}

}  // namespace

// Uses underscores, unlike package_file_name: version 1.2.3 gives "Zolve_1.2.3_amd64.deb" here and
// "Zolve-1.2.3-amd64.deb" there.
std::string signed_package_name(std::string_view version) {
    return fmt::format("Zolve_{}_amd64.deb", version);
}

std::string package_file_name(std::string_view version) {
    return fmt::format("Zolve-{}-amd64.deb", version);
}

Result<Manifest> read_manifest(std::string_view text) {
    auto document = json::parse(text);
    if (!document) {
        return fail(std::move(document.error()));
    }
    // Only an array root takes the positional path; every other root goes to read_object, whose
    // ObjectReader::root result decides whether it is accepted.
    if (document->root().is_array()) {
        return read_array(*document);
    }
    return read_object(*document);
}

std::optional<OfferedUpdate> select_platform(const Manifest& manifest,
                                             const SemanticVersion& installed) {
    // The text is normalised first, so " v1.4.0 " parses as 1.4.0. An unparsable version, or one
    // not strictly newer than the installed one, offers nothing, and build metadata counts in this
    // comparison.
    auto version = parse_semantic_version(normalise_version_text(manifest.version));
    if (!version || *version <= installed) {
        return std::nullopt;
    }
    auto entry = manifest.platforms.find(kPlatformKey);
    if (entry == manifest.platforms.end()) {
        return std::nullopt;
    }
    // The offered version is the re-rendered parse, so a manifest "v1.4.0" is offered as "1.4.0".
    return OfferedUpdate{version->to_string(), entry->second.url, entry->second.signature};
}

}  // namespace zolve::update
