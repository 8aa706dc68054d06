/*
 * Reads the machine's facts below a root folder. Three of them come from files, read raw and
 * capped at kMaxFileBytes, and the fourth, the kernel release, comes from uname. File contents
 * come back byte for byte, newlines included, and trimming is left to the caller. A missing or
 * unreadable file, or a failing uname, gives nullopt.
 */
#include "zolve/desktop_linux/linux_identity_sources.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>

namespace zolve::desktop_linux {

namespace {

// Far beyond any of these files; a bound in case the root is not what it seems.
constexpr std::streamsize kMaxFileBytes = 4096;

}  // namespace

// The relative paths carry no leading slash on purpose: appending an absolute path to a
// std::filesystem::path replaces root_ instead of extending it, so "/etc/machine-id" would escape
// a test's fake root.
std::optional<std::string> LinuxIdentitySources::read(const char* relative) const {
    std::ifstream file(root_ / relative, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string text(kMaxFileBytes, '\0');
    file.read(text.data(), kMaxFileBytes);
    // Only bad() counts as failure: a file shorter than the buffer sets eofbit and failbit on
    // every normal read, so testing !file here would reject a 33-byte machine-id.
    if (file.bad()) {
        return std::nullopt;
    }
    // gcount is the number of bytes actually read, e.g. 33 for a 32-character id plus its newline;
    // a longer file is silently cut at 4096.
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

std::optional<std::string> LinuxIdentitySources::machine_id() {
    return read("etc/machine-id");
}

std::optional<std::string> LinuxIdentitySources::system_maker() {
    return read("sys/class/dmi/id/sys_vendor");
}

std::optional<std::string> LinuxIdentitySources::system_product() {
    return read("sys/class/dmi/id/product_name");
}

std::optional<std::string> LinuxIdentitySources::kernel_release() {
    utsname names{};
    if (::uname(&names) != 0) {
        return std::nullopt;
    }
    return std::string(names.release);
}

}  // namespace zolve::desktop_linux
