/*
 * Moves the process into a mount namespace of its own, with a scratch resolver file and empty /run
 * and /var/lib. The machine's root stays reachable through the descriptor opened first.
 * system_files_are_private() and machine_resolver_file() use that descriptor to tell the two views
 * apart and to read the machine's real file.
 */
#include "zolve/testing/private_system_files.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zolve::testing {

namespace {

// The machine's root as it was before the namespace was entered: a path
// looked up from it still goes through the machine's own mounts.
int machine_root = -1;

Result<void> mounted(int result, const char* what) {
    if (result != 0) {
        // errno is read straight after the failing call, before anything can change it.
        return fail("cannot {}: {}", what, std::strerror(errno));
    }
    return ok();
}

}  // namespace

Result<void> enter_private_system_files(const std::filesystem::path& resolv_conf) {
    if (machine_root < 0) {
        // Opened before unshare so that it still refers to the machine's mounts, and only on the
        // first call.
        machine_root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (auto entered = mounted(::unshare(CLONE_NEWNS), "enter a mount namespace of its own");
        !entered) {
        return entered;
    }
    // Making every mount private, recursively, keeps the mounts below from propagating back into
    // the machine's mount namespace. Each step returns at the first failure, and the steps already
    // done stay in effect.
    if (auto made = mounted(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr),
                            "make the mounts private");
        !made) {
        return made;
    }
    if (auto bound =
            mounted(::mount(resolv_conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr),
                    "bind a scratch file over /etc/resolv.conf");
        !bound) {
        return bound;
    }
    if (auto run =
            mounted(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), "mount an empty /run");
        !run) {
        return run;
    }
    return mounted(::mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755"),
                   "mount an empty /var/lib");
}

bool system_files_are_private() {
    const auto on_tmpfs = [](const char* path) {
        struct statfs info {};
        return ::statfs(path, &info) == 0 && info.f_type == TMPFS_MAGIC;
    };
    struct stat ours {};
    struct stat machines {};
    // A bind mount shows the scratch file's own device and inode, so any difference from the
    // machine's entry means the bind is in place. Without the machine's root descriptor the answer
    // is false.
    return machine_root >= 0 && on_tmpfs("/run") && on_tmpfs("/var/lib") &&
           ::stat("/etc/resolv.conf", &ours) == 0 &&
           ::fstatat(machine_root, "etc/resolv.conf", &machines, 0) == 0 &&
           (ours.st_dev != machines.st_dev || ours.st_ino != machines.st_ino);
}

std::string machine_resolver_file() {
    // The path is relative so that it resolves below the saved root. Without that root, the
    // fallback is the path seen in the current namespace.
    const int file = machine_root >= 0
                         ? ::openat(machine_root, "etc/resolv.conf", O_RDONLY | O_CLOEXEC)
                         : ::open("/etc/resolv.conf", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return "";
    }
    std::string text;
    char buffer[4096];
    // The loop stops at end of file or at a read error, and whatever was read until then is
    // returned.
    for (ssize_t got; (got = ::read(file, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(file);
    return text;
}

}  // namespace zolve::testing
