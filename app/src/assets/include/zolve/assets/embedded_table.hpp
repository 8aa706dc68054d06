#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zolve::assets {

// One file of the front end's build output, stored as a single brotli stream
// of its exact bytes.
struct EmbeddedFile {
    std::string_view path;        // from the output root, with a leading "/"
    std::string_view compressed;  // brotli stream
    std::size_t size;             // bytes after decompression
};

// The hashes of the inline script elements of one HTML file.
struct InlineScriptHashes {
    std::string_view html_path;
    std::span<const std::string_view> hashes;
};

// Everything the build packs from the front end's output folder
// (tools/embed-assets/generate.mjs). Hashes have the form "'sha256-<base64>'".
struct EmbeddedTable {
    std::span<const EmbeddedFile> files{};              // sorted by the bytes of path
    std::span<const std::string_view> script_hashes{};  // one per script file, in path order
    std::span<const InlineScriptHashes> inline_script_hashes{};  // one per HTML file
    std::string_view release_policy{};
    std::string_view development_policy{};
};

}  // namespace zolve::assets
