#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/update/semantic_version.hpp"

namespace zolve::update {

// The platform key of this build's packages, and the names they carry.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
// The name a package of version V must be signed as.
std::string signed_package_name(std::string_view version);
// The name of the package file written to disk.
std::string package_file_name(std::string_view version);

struct Platform {
    std::string url;
    std::string signature;
};

// An update manifest: keys other than these are ignored.
struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::map<std::string, Platform, std::less<>> platforms;
};

// Reads a manifest from JSON text: an object, or the same four values as an
// array in the order version, notes, pub_date, platforms. A key given twice
// makes it invalid. The reason is the JSON reader's description.
Result<Manifest> read_manifest(std::string_view text);

// What select_platform found: the version in its standard form, the
// package's URL and signature text.
struct OfferedUpdate {
    std::string version;
    std::string url;
    std::string signature;
};

// The manifest's package for this platform when its version is strictly
// higher than `installed`; nothing otherwise.
std::optional<OfferedUpdate> select_platform(const Manifest& manifest,
                                             const SemanticVersion& installed);

}  // namespace zolve::update
