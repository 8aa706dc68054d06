#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

namespace zolve::update {

// Where the privileged step lives: beside the service, owned by root.
inline constexpr const char* kInstallHelperPath = "/opt/zolve/zolve-update-install";
inline constexpr const char* kPkexecPath = "/usr/bin/pkexec";

// What the privileged step is handed: the version and the signature text as
// its arguments, and the package, open and read back, as its standard input.
// The descriptor spares root from opening a path in this user's folder; it
// does not fix the content (this user can still write the file behind it).
// What guards the install is the helper's own check: it copies what it reads
// into a folder of its own and verifies that copy's signature before
// installing it.
struct PackageStart {
    std::string version;
    std::string signature;
    int package_fd = -1;  // read-only, at offset 0
};

// Starts the privileged install and waits for it; a message when it did not
// happen.
using PackageStarter = std::function<Result<void>(const PackageStart&)>;

// `pkexec HELPER VERSION SIGNATURE` with the package on standard input:
// "the installer did not start (code {})" with pkexec's exit status when it
// is not 0 (126: the user dismissed the authentication, 127: not authorised
// or the helper refused).
PackageStarter pkexec_starter(std::filesystem::path pkexec = kPkexecPath,
                              std::filesystem::path helper = kInstallHelperPath);

struct LaunchOptions {
    std::filesystem::path updates_folder;
    PackageStarter starter;
    // Draws the numbers of update folder names; empty: the kernel's random source.
    std::function<std::uint64_t()> random;
    // Runs after the package is written and before it is read back (tests).
    std::function<void(const std::filesystem::path& package)> before_read_back;
};

// Writes the verified package into a new update folder, reads it back
// through a descriptor that stays open, and hands that descriptor to the
// starter. Blocking: runs on the blocking pool.
Result<void> launch_installer(const LaunchOptions& options, std::string_view version,
                              std::string_view signature, std::string_view bytes);

// "zolve-update-" and the number as 16 lower-case hexadecimal digits.
std::string update_folder_name(std::uint64_t number);

}  // namespace zolve::update
