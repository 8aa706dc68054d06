/*
 * Finds and opens the per-user folder that holds downloaded updates, and prunes stale update
 * subfolders from it. UpdatesFolder::open creates the folder, opens it by descriptor and checks
 * that it belongs to the effective user and is private. That descriptor then anchors every later
 * lookup: remove_old_update_folders and remove_tree_at work relative to it with the *at calls
 * instead of rebuilding paths. entry_names lists a folder through its own descriptor, and
 * remove_tree_at recurses over those lists depth first.
 */
#include "zolve/update/update_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace zolve::update {

namespace {

// The desktop program's folder name under the user's cache folder.
constexpr std::string_view kAppFolderName = "com.zolvevpn.desktop";

std::string reason(int error) {
    return std::strerror(error);
}

// The names in the folder `dir_fd` (which stays open and unmoved).
std::vector<std::string> entry_names(int dir_fd) {
    std::vector<std::string> names;
    // fdopendir takes ownership of the descriptor it is given, and closedir closes it. A fresh
    // descriptor for the same folder is therefore opened here, leaving dir_fd open for the caller.
    // Any failure yields an empty list, which callers treat as an empty folder.
    const int listing = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return names;
    }
    DIR* dir = fdopendir(listing);
    if (dir == nullptr) {
        close(listing);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    closedir(dir);
    return names;
}

}  // namespace

std::filesystem::path default_updates_folder() {
    std::filesystem::path cache;
    // Only absolute values are used. A relative or unset XDG_CACHE_HOME falls back to HOME/.cache,
    // and if neither is absolute a path under /nonexistent is returned, so nothing is placed
    // relative to the working folder.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        cache = std::filesystem::path(home) / ".cache";
    } else {
        cache = "/nonexistent/.cache";
    }
    // For example, HOME=/home/a with no XDG_CACHE_HOME gives /home/a/.cache/ followed by the app
    // folder name and updates.
    return cache / std::string(kAppFolderName) / "updates";
}

Result<UpdatesFolder> UpdatesFolder::open(std::filesystem::path path) {
    std::error_code ignored;
    // Errors for the parents are ignored here, because mkdir below reports them. Only the last
    // component is created with mode 0700, and EEXIST is accepted so an existing folder is reused.
    std::filesystem::create_directories(path.parent_path(), ignored);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail("could not create {}: {}", path.string(), reason(errno));
    }
    // O_NOFOLLOW refuses a symlink standing in place of the folder. The checks below run on this
    // descriptor, so they apply to the very folder that is used later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return fail("could not open {}: {}", path.string(), reason(errno));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return fail("could not open {}: {}", path.string(), reason(error));
    }
    if (info.st_uid != geteuid()) {
        close(fd);
        return fail("{} belongs to another user", path.string());
    }
    // Only the group and other permission bits are checked. A folder with any of them set is
    // narrowed to 0700 rather than refused.
    if ((info.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        const int error = errno;
        close(fd);
        return fail("could not make {} private: {}", path.string(), reason(error));
    }
    return UpdatesFolder(fd, std::move(path));
}

UpdatesFolder::~UpdatesFolder() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// The moved-from object gets -1, so its destructor closes nothing.
UpdatesFolder::UpdatesFolder(UpdatesFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

void UpdatesFolder::remove_old_update_folders(std::chrono::seconds max_age) const {
    const std::time_t now = std::time(nullptr);
    for (const std::string& name : entry_names(fd_)) {
        if (name.size() < 13 || !name.starts_with(kUpdateFolderPrefix)) {
            continue;
        }
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW makes a link to a folder count as a non-folder, so it is skipped and
        // nothing outside this folder is reached.
        if (fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        // Age is measured from the last modification. With max_age of 86400 s, a folder modified
        // 90000 s ago is removed and one modified 3600 s ago stays. A modification time in the
        // future gives a negative age, so that folder is kept. Removal failures are ignored.
        if (now - info.st_mtime >= max_age.count()) {
            remove_tree_at(fd_, name);
        }
    }
}

bool remove_tree_at(int dir_fd, const std::string& name) {
    // A plain file or link is removed in one call. On a folder, unlinkat fails with EISDIR or
    // EPERM depending on the system, and either error is taken as the cue to empty the folder
    // first.
    if (unlinkat(dir_fd, name.c_str(), 0) == 0) {
        return true;
    }
    if (errno != EISDIR && errno != EPERM) {
        return false;
    }
    // A folder: entered without following a link, so what is removed is
    // always inside it.
    const int inner = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) {
        return false;
    }
    bool removed = true;
    for (const std::string& entry : entry_names(inner)) {
        // The recursive call comes first, so every entry is tried even after one fails; the flag
        // only records that something was left behind.
        removed = remove_tree_at(inner, entry) && removed;
    }
    close(inner);
    // The result is true only when every entry and the folder itself were removed.
    return unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 && removed;
}

}  // namespace zolve::update
