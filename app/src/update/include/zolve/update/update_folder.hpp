#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "zolve/base/result.hpp"

namespace zolve::update {

inline constexpr std::string_view kUpdateFolderPrefix = "zolve-update-";
inline constexpr std::chrono::seconds kUpdateFolderMaxAge{86400};

// "$XDG_CACHE_HOME/com.zolvevpn.desktop/updates" ($HOME/.cache when
// XDG_CACHE_HOME is unset or not absolute): a folder of this user alone,
// unlike the shared /tmp, where removing old folders would race with links
// another user puts in their place.
std::filesystem::path default_updates_folder();

// An open descriptor of the updates folder, created (0700) when missing. It
// must be a real folder (not a link) owned by this user; its mode is brought
// back to 0700 when others could enter it.
class UpdatesFolder {
  public:
    static Result<UpdatesFolder> open(std::filesystem::path path);
    ~UpdatesFolder();
    UpdatesFolder(UpdatesFolder&& other) noexcept;
    UpdatesFolder& operator=(UpdatesFolder&&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Removes, with everything in them, the entries that are folders (not
    // links), whose names begin with the prefix and are at least 13 bytes
    // long, last modified `max_age` or longer ago. Nothing is followed
    // through a link; every failure is ignored.
    void remove_old_update_folders(std::chrono::seconds max_age = kUpdateFolderMaxAge) const;

  private:
    UpdatesFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

// Removes the entry `name` of the folder `dir_fd`: a file or link itself,
// a folder with everything in it, never following a link. False when some
// part could not be removed.
bool remove_tree_at(int dir_fd, const std::string& name);

}  // namespace zolve::update
