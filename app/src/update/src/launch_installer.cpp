/*
 * Writes an already verified package into a new, randomly named folder under the updates folder,
 * then hands an open descriptor for it to a starter that runs the privileged installer.
 * launch_installer first opens the root through UpdatesFolder. It then draws numbers until mkdirat
 * creates an unused folder, creates the package file exclusively, and writes and fsyncs it. Next
 * it reopens the file read-only, compares it byte for byte with the verified bytes, and rewinds it
 * before calling options.starter. pkexec_starter builds such a starter: it spawns pkexec with the
 * helper, version and signature as arguments and the package as standard input, then waits for it
 * to exit.
 */
#include "zolve/update/launch_installer.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "zolve/update/manifest.hpp"
#include "zolve/update/update_folder.hpp"

// Passed to posix_spawn so that the child gets this process's environment unchanged.
extern char** environ;

namespace zolve::update {

namespace {

// Each attempt draws a fresh number, so only repeated name clashes exhaust this bound.
constexpr int kMaxFolderAttempts = 8;
// One mebibyte: the size of the buffer holds_exactly compares at a time.
constexpr std::size_t kReadBackPiece = std::size_t{1} << 20;

std::string reason(int error) {
    return std::strerror(error);
}

// Owns one descriptor and closes it on destruction unless it is negative; copying is deleted so
// that two owners never close the same number.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Sets the stored value to -1 before closing, so the destructor does not close a second time;
    // it returns close's result so that late write errors can be reported.
    int close() { return ::close(std::exchange(fd_, -1)); }

  private:
    int fd_;
};

std::uint64_t kernel_random() {
    std::uint64_t number = 0;
    auto* out = reinterpret_cast<unsigned char*>(&number);
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked or return a negative value; the loop keeps asking
    // until all eight bytes are filled, and only positive counts advance it.
    while (filled < sizeof number) {
        const ssize_t got = getrandom(out + filled, sizeof number - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        }
    }
    return number;
}

Result<void> write_all(int fd, std::string_view bytes) {
    // write may accept only part of the buffer, so the written prefix is dropped and the rest is
    // retried; EINTR retries without progress.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("{}", reason(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Flushes to disk before success so that the later read-back and the installer see stored
    // data, not only cached data.
    if (fsync(fd) != 0) {
        return fail("{}", reason(errno));
    }
    return ok();
}

// Whether the file holds exactly `bytes`, read piece by piece so that no
// second copy of a large package is held.
Result<bool> holds_exactly(int fd, std::string_view bytes) {
    std::vector<char> piece(kReadBackPiece);
    std::size_t offset = 0;
    for (;;) {
        // Reads from the descriptor's current offset, which is the start for a freshly opened
        // file.
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("{}", reason(errno));
        }
        if (got == 0) {
            // At end of file the contents match only if every expected byte was consumed; for
            // example, a 9-byte file checked against 10 bytes gives false.
            return offset == bytes.size();
        }
        const auto size = static_cast<std::size_t>(got);
        // The size test runs first so that memcmp never reads past the end of `bytes`; with 10
        // expected bytes, offset 8 and 5 bytes read, 5 > 2 reports a longer file as false.
        if (size > bytes.size() - offset ||
            std::memcmp(piece.data(), bytes.data() + offset, size) != 0) {
            return false;
        }
        offset += size;
    }
}

}  // namespace

std::string update_folder_name(std::uint64_t number) {
    // The number is shown as 16 zero-padded lowercase hex digits, so 255 yields the prefix
    // followed by "00000000000000ff".
    return fmt::format("{}{:016x}", kUpdateFolderPrefix, number);
}

PackageStarter pkexec_starter(std::filesystem::path pkexec, std::filesystem::path helper) {
    return [pkexec = std::move(pkexec),
            helper = std::move(helper)](const PackageStart& start) -> Result<void> {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child reads the package through its standard input; the dup2 copy does not carry the
        // close-on-exec flag of the original descriptor.
        posix_spawn_file_actions_adddup2(&actions, start.package_fd, STDIN_FILENO);
        // argv needs mutable char pointers, so each argument is copied into a local string that
        // outlives the spawn call.
        std::string program = pkexec.string();
        std::string helper_text = helper.string();
        std::string version = start.version;
        std::string signature = start.signature;
        char* argv[] = {program.data(), helper_text.data(), version.data(), signature.data(),
                        nullptr};
        pid_t pid = 0;
        // posix_spawn reports failure through its return value, not errno, which is why `spawned`
        // is passed to reason.
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            return fail("could not run {}: {}", program, reason(spawned));
        }
        int status = 0;
        // A wait interrupted by a signal is retried; any other wait error abandons the child and
        // fails.
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                return fail("could not wait for {}: {}", program, reason(errno));
            }
        }
        // A child killed by a signal is mapped to 128 plus the signal number, so SIGKILL (9) gives
        // code 137; any nonzero code fails.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (code != 0) {
            return fail("the installer did not start (code {})", code);
        }
        return ok();
    };
}

Result<void> launch_installer(const LaunchOptions& options, std::string_view version,
                              std::string_view signature, std::string_view bytes) {
    auto root = UpdatesFolder::open(options.updates_folder);
    if (!root) {
        return fail(std::move(root.error()));
    }
    // A caller-supplied generator replaces kernel_random when one is set.
    const auto draw =
        options.random ? options.random : std::function<std::uint64_t()>(kernel_random);
    std::string folder_name;
    // The loop stops at the first folder created. EEXIST means the name is taken and another is
    // drawn; any other mkdirat error ends the whole launch.
    for (int attempt = 0; attempt < kMaxFolderAttempts && folder_name.empty(); ++attempt) {
        std::string candidate = update_folder_name(draw());
        if (mkdirat(root->fd(), candidate.c_str(), 0700) == 0) {
            folder_name = std::move(candidate);
        } else if (errno != EEXIST) {
            return fail("could not create {}: {}", (root->path() / candidate).string(),
                        reason(errno));
        }
    }
    if (folder_name.empty()) {
        return fail("could not find an unused update folder name");
    }
    const std::filesystem::path folder_path = root->path() / folder_name;
    // The folder is opened relative to the root descriptor with O_NOFOLLOW, so the open fails if
    // the final name is a symbolic link.
    const Fd folder(
        openat(root->fd(), folder_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        return fail("could not create {}: {}", folder_path.string(), reason(errno));
    }
    const std::string file_name = package_file_name(version);
    const std::filesystem::path file_path = folder_path / file_name;
    {
        // O_CREAT with O_EXCL fails if the name already exists, so an existing file is never
        // written into; mode 0600 limits access to the owner.
        Fd file(openat(folder.get(), file_name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid()) {
            return fail("could not create {}: {}", file_path.string(), reason(errno));
        }
        if (auto written = write_all(file.get(), bytes); !written) {
            return fail("could not write {}: {}", file_path.string(), written.error());
        }
        // The file is closed explicitly, inside this scope, so that a close error is reported
        // rather than ignored in the destructor.
        if (file.close() != 0) {
            return fail("could not write {}: {}", file_path.string(), reason(errno));
        }
    }
    // The hook receives the path after the write is closed and before the reopen.
    if (options.before_read_back) {
        options.before_read_back(file_path);
    }
    // Kept open until the privileged step has read it. The read-back catches
    // a file that is not what was verified; the helper verifies its own copy.
    const Fd reopened(openat(folder.get(), file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!reopened.valid()) {
        return fail("could not reopen {}: {}", file_path.string(), reason(errno));
    }
    auto same = holds_exactly(reopened.get(), bytes);
    if (!same) {
        return fail("could not read back {}: {}", file_path.string(), same.error());
    }
    if (!*same) {
        return fail("{} does not hold the verified bytes", file_path.string());
    }
    // holds_exactly leaves the offset at end of file; without this rewind the installer would read
    // nothing from standard input.
    if (lseek(reopened.get(), 0, SEEK_SET) != 0) {
        return fail("could not read back {}: {}", file_path.string(), reason(errno));
    }
    // `reopened` stays open until the starter returns, because it is destroyed only when this
    // function ends.
    return options.starter(
        PackageStart{std::string(version), std::string(signature), reopened.get()});
}

}  // namespace zolve::update
