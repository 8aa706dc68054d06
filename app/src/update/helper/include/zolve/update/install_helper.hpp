#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/base/result.hpp"

namespace zolve::update {

inline constexpr std::size_t kHelperPackageLimit = std::size_t{300} << 20;

// What the root-owned install step trusts and runs. Only the built-in key is
// trusted: nothing the desktop process says is taken on faith.
struct InstallHelperOptions {
    std::string public_key;  // the build's ZOLVE_UPDATER_PUBKEY
    std::filesystem::path work_folder = "/var/cache/zolve-update";  // root's alone
    std::string package_name = "zolve";
    std::filesystem::path dpkg_query = "/usr/bin/dpkg-query";
    // The install command; the package's path is appended.
    std::vector<std::string> install_command = {"/usr/bin/apt-get", "install", "-y",
                                                "--no-install-recommends"};
    std::size_t limit = kHelperPackageLimit;
};

// Copies the package from `input_fd` (at most `limit` bytes) into a fresh
// folder under the work folder, checks its signature and signed name for
// `version` (exactly a semantic version in its standard form) and that
// `version` is newer than the installed package, then runs the install
// command on the copy. The copy is removed afterwards.
Result<void> install_update_package(const InstallHelperOptions& options, std::string_view version,
                                    std::string_view signature, int input_fd);

// The version dpkg reports for an installed package read as a semantic
// version: an epoch ("1:") dropped and a Debian revision (after the last
// "-", beginning with a digit: "1.6.1-1", "1.6.1-2+b1") cut off, so that it
// is not taken for a pre-release; otherwise the whole text ("1.7.0-rc.1").
Result<std::string> upstream_version(std::string_view dpkg_version);

}  // namespace zolve::update
