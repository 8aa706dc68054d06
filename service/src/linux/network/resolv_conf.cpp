/*
 * Swaps the system resolver file for one that names a single nameserver, and later puts the
 * original back. Before the first swap, point_resolv_conf_at records what the path held: a regular
 * file's text, a symbolic link's target, or nothing. It keeps that record in a folder owned by the
 * effective user and not writable by group or others, and the record's first line names the kind.
 * restore_resolv_conf reads the record, recreates the original and deletes the record, so the
 * record's existence is the state that says a restore is pending. Records are written through a
 * hidden temporary sibling renamed into place, and remove_unfinished_copies deletes leftovers of
 * that step.
 */
#include "zolve/service/linux/network/resolv_conf.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zolve/service/linux/common/unique_fd.hpp"

namespace zolve::platform_linux {

namespace {

namespace fs = std::filesystem;

// Fixed name of the record inside the kept folder; leftover temporaries are also recognised from
// this name.
constexpr std::string_view kKeptName = "resolv.conf.original";
// The first line of the kept original says what it was.
constexpr std::string_view kFileKind = "file\n";
constexpr std::string_view kLinkKind = "link\n";
// Records that the resolver path did not exist, so restoring means deleting it.
constexpr std::string_view kNoneKind = "none\n";

// Example: ("read", path, ENOENT) gives "cannot read <path>: No such file or directory (os error
// 2)"; the buffer only has to live until the format call copies the message.
std::string file_failure(std::string_view action, const fs::path& path, int error) {
    char buffer[256];
    return fmt::format("cannot {} {}: {} (os error {})", action, path.string(),
                       strerror_r(error, buffer, sizeof buffer), error);
}

// Loops because write may take only part of the text; EINTR retries, and a zero-byte write is
// reported as EIO so the loop cannot spin.
Result<void> write_all(int fd, std::string_view text, const fs::path& path) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return fail(file_failure("write", path, wrote < 0 ? errno : EIO));
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return ok();
}

Result<std::string> read_all(const fs::path& path) {
    // O_NOFOLLOW makes a symbolic link at the path fail to open instead of reading the file it
    // points to.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.valid()) {
        return fail(file_failure("read", path, errno));
    }
    std::string text;
    char chunk[4096];
    // Reads 4096-byte chunks until read returns 0 at end of file; an interrupted read is simply
    // repeated.
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail(file_failure("read", path, errno));
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

// The name of the new file that replace_file writes beside `name`, ending in
// the six characters mkostemp fills in.
std::string unfinished_name(std::string_view name) {
    return fmt::format(".{}.XXXXXX", name);
}

// The pattern is ".resolv.conf.original.XXXXXX" (28 characters); a name matches if it has that
// length and the same first 22 characters, whatever the six random ones are.
bool is_unfinished_copy(std::string_view name) {
    const std::string pattern = unfinished_name(kKeptName);
    return name.size() == pattern.size() &&
           name.starts_with(std::string_view(pattern).substr(0, pattern.size() - 6));
}

// A new file beside `path`, moved over it: nothing reads it half-written,
// and a link in its place is replaced rather than followed.
Result<void> replace_file(const fs::path& path, std::string_view text, mode_t mode) {
    // mkostemp rewrites the XXXXXX in this buffer in place, so it has to be a mutable string.
    std::string temporary = path.parent_path() / unfinished_name(path.filename().string());
    UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid()) {
        return fail(file_failure("create a file beside", path, errno));
    }
    Result<void> done = write_all(file.get(), text, temporary);
    // fchmod sets the final mode (0600 for the record, 0644 for the resolver file) and fsync makes
    // the contents durable before the rename exposes them under the real name.
    if (done && (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0)) {
        done = fail(file_failure("write", temporary, errno));
    }
    // release hands over the descriptor so close's error can be checked without UniqueFd closing
    // it a second time.
    if (done && ::close(file.release()) != 0) {
        done = fail(file_failure("write", temporary, errno));
    }
    if (done && ::rename(temporary.c_str(), path.c_str()) != 0) {
        done = fail(file_failure("replace", path, errno));
    }
    // Any failure removes the temporary so no hidden file is left beside the target; the first
    // error is the one returned.
    if (!done) {
        ::unlink(temporary.c_str());
        return done;
    }
    // The new name itself must reach the disk, or a crash of the machine
    // could lose the kept original along with the rename.
    UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Failure to open or sync the folder is not reported, since the rename has already succeeded.
    if (folder.valid()) {
        ::fsync(folder.get());
    }
    return done;
}

// Rewrites a regular file where it is (a file bound over it stays bound),
// anything else is replaced.
Result<void> put_text(const fs::path& path, std::string_view text) {
    struct stat status {};
    // lstat rather than stat, so a symbolic link is seen as a link and replaced instead of written
    // through.
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        UniqueFd file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
        if (!file.valid()) {
            return fail(file_failure("write", path, errno));
        }
        if (auto written = write_all(file.get(), text, path); !written) {
            return written;
        }
        if (::close(file.release()) != 0) {
            return fail(file_failure("write", path, errno));
        }
        return ok();
    }
    // A missing path, a link or any other type gets a fresh 0644 file renamed over it.
    return replace_file(path, text, 0644);
}

// Puts a symbolic link back atomically through a fixed hidden sibling; a sibling left from an
// earlier attempt is removed first, because symlink would fail on it with EEXIST.
Result<void> put_link(const fs::path& path, const std::string& target) {
    const fs::path temporary =
        path.parent_path() / ("." + path.filename().string() + ".zolve-link");
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0) {
        return fail(file_failure("create a link beside", path, errno));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // errno is saved before unlink can overwrite it.
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail(file_failure("replace", path, error));
    }
    return ok();
}

// The kept folder must be root's alone: whoever could write there could
// choose what the system's resolver configuration becomes.
Result<void> ensure_kept_folder(const fs::path& folder) {
    // EEXIST is accepted so a later run reuses the folder; the checks below decide whether it may
    // be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(file_failure("create", folder, errno));
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        return fail(file_failure("inspect", folder, errno));
    }
    // Refuses a link to a folder (lstat), a folder owned by another user, and any group or other
    // write bit.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return fail("refusing to keep the DNS settings in {}: not a folder of this service's own",
                    folder.string());
    }
    return ok();
}

// What the original is, as it is kept.
Result<std::string> describe_original(const fs::path& path) {
    // Example: a link to ../run/resolver.conf is recorded as "link\n../run/resolver.conf", with
    // the target stored exactly as written, relative or not.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return std::string(kNoneKind);
        }
        return fail(file_failure("inspect", path, errno));
    }
    if (S_ISLNK(status.st_mode)) {
        std::error_code error;
        const fs::path target = fs::read_symlink(path, error);
        if (error) {
            return fail(file_failure("read", path, error.value()));
        }
        return std::string(kLinkKind) + target.string();
    }
    // Devices, folders and other types are refused rather than recorded.
    if (!S_ISREG(status.st_mode)) {
        return fail("{} is neither a file nor a link", path.string());
    }
    auto text = read_all(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    return std::string(kFileKind) + *text;
}

// Whether the open folder is root's alone, as ensure_kept_folder makes it.
bool is_own_folder(int folder) {
    // fstat on the descriptor that is about to be listed, so the folder checked is the folder read
    // even if the path changes meanwhile.
    struct stat status {};
    return ::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Returns nullopt only when the record is absent; callers read that as "original not yet saved" or
// "nothing to restore".
Result<std::optional<std::string>> read_kept(const fs::path& kept) {
    struct stat status {};
    if (::lstat(kept.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return fail(file_failure("inspect", kept, errno));
    }
    auto text = read_all(kept);
    if (!text) {
        return std::unexpected(text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<void> point_resolv_conf_at(const ResolvConfFiles& files, platform::Ipv4Address server) {
    // Runs first, so the record is never written into a folder that fails the ownership checks.
    if (auto folder = ensure_kept_folder(files.kept_folder); !folder) {
        return folder;
    }
    const fs::path kept = files.kept_folder / kKeptName;
    auto already = read_kept(kept);
    if (!already) {
        return std::unexpected(already.error());
    }
    // Only the first call saves the original; otherwise a repeated call while connected would
    // record this service's own file as the original.
    if (!*already) {
        auto original = describe_original(files.resolv_conf);
        if (!original) {
            return std::unexpected(original.error());
        }
        if (auto saved = replace_file(kept, *original, 0600); !saved) {
            return saved;
        }
    }
    const std::string text = fmt::format(
        "# Written by Zolve while the VPN is connected; the original comes back when it "
        "disconnects.\nnameserver {}\n",
        server.to_string());
    // If the resolver file cannot be written, the original is put back at once; the restore's own
    // result is dropped so the write error is what the caller sees.
    auto written = put_text(files.resolv_conf, text);
    if (!written) {
        (void)restore_resolv_conf(files);
    }
    return written;
}

// Returns false when no record exists (nothing was changed, or it was already restored) and true
// after the original is back.
Result<bool> restore_resolv_conf(const ResolvConfFiles& files) {
    const fs::path kept = files.kept_folder / kKeptName;
    auto original = read_kept(kept);
    if (!original) {
        return std::unexpected(original.error());
    }
    if (!*original) {
        return false;
    }
    const std::string_view text = **original;
    Result<void> put_back = ok();
    if (text.starts_with(kFileKind)) {
        put_back = put_text(files.resolv_conf, text.substr(kFileKind.size()));
    } else if (text.starts_with(kLinkKind)) {
        put_back = put_link(files.resolv_conf, std::string(text.substr(kLinkKind.size())));
    } else if (text.starts_with(kNoneKind)) {
        if (::unlink(files.resolv_conf.c_str()) != 0 && errno != ENOENT) {
            put_back = fail(file_failure("remove", files.resolv_conf, errno));
        }
    } else {
        put_back = fail("{} is not a kept resolver configuration", kept.string());
    }
    // On failure the record stays, so a later call can try the restore again.
    if (!put_back) {
        return std::unexpected(put_back.error());
    }
    if (::unlink(kept.c_str()) != 0 && errno != ENOENT) {
        return fail(file_failure("remove", kept, errno));
    }
    return true;
}

// Counts the leftovers removed; a missing folder gives 0.
Result<std::size_t> remove_unfinished_copies(const ResolvConfFiles& files) {
    UniqueFd opened(
        ::open(files.kept_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) {
        if (errno == ENOENT) {
            return 0;
        }
        return fail(file_failure("open", files.kept_folder, errno));
    }
    // A folder that fails the ownership checks is left untouched and reported as 0 removed, not as
    // an error.
    if (!is_own_folder(opened.get())) {
        return 0;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(opened.get()), ::closedir);
    if (!listing) {
        return fail(file_failure("list", files.kept_folder, errno));
    }
    // The listing owns the descriptor from here on.
    opened.release();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (!is_unfinished_copy(name)) {
            continue;
        }
        // unlinkat relative to the listing's descriptor removes the entry from the folder that was
        // checked, not from whatever the path names now.
        if (::unlinkat(::dirfd(listing.get()), entry->d_name, 0) != 0) {
            return fail(file_failure("remove", files.kept_folder / name, errno));
        }
        ++removed;
    }
    return removed;
}

}  // namespace zolve::platform_linux
