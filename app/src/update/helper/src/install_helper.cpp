/*
 * Runs the root-side install of a signed package. install_update_package checks the version text,
 * makes a fresh package-XXXXXX folder under the work folder and copies the input into it, keeping
 * the bytes in memory as well. It then verifies those bytes against the built-in key and the
 * signed name. check_newer asks dpkg-query for the installed version, reads it through
 * upstream_version and refuses an offer that is not strictly higher. Only then does run_command
 * run the install command on the copy, and a guard removes the fresh folder on every return.
 */
#include "zolve/update/install_helper.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zolve/update/manifest.hpp"
#include "zolve/update/minisign.hpp"
#include "zolve/update/semantic_version.hpp"
#include "zolve/update/update_folder.hpp"

namespace zolve::update {

namespace {

std::string reason(int error) {
    return std::strerror(error);
}

// The environment of the commands root runs: nothing inherited.
char* const* command_environment() {
    static char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    static char frontend[] = "DEBIAN_FRONTEND=noninteractive";
    static char* const environment[] = {path, frontend, nullptr};
    return environment;
}

struct CommandOutcome {
    int code = 0;
    std::string output;  // standard output, when captured
};

// Runs argv[0] by its path with only the fixed environment and waits for it, piping back its
// standard output when `capture` is set. A non-zero exit is not a failure here; the caller judges
// `code`.
Result<CommandOutcome> run_command(const std::vector<std::string>& argv, bool capture) {
    int pipe_fds[2] = {-1, -1};
    if (capture && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return fail("could not start {}: {}", argv[0], reason(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads /dev/null rather than this process's standard input, which in the helper is
    // the package being installed.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    }
    std::vector<std::string> words = argv;
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, words[0].c_str(), &actions, nullptr, pointers.data(),
                                    command_environment());
    posix_spawn_file_actions_destroy(&actions);
    if (capture) {
        close(pipe_fds[1]);
    }
    CommandOutcome outcome;
    if (spawned != 0) {
        if (capture) {
            close(pipe_fds[0]);
        }
        return fail("could not start {}: {}", argv[0], reason(spawned));
    }
    if (capture) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
            // Output past the cap is still read and then dropped, so a talkative child never
            // blocks on a full pipe. The kept text can pass 65536 by less than one buffer.
            if (got > 0 && outcome.output.size() < 65536) {
                outcome.output.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (got < 0 && errno != EINTR)) {
                break;
            }
        }
        close(pipe_fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail("could not wait for {}: {}", argv[0], reason(errno));
        }
    }
    // A child killed by signal 9 reports 137, so death by a signal never reads as exit code 0.
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

// Reads at most `limit` bytes from `fd` into memory and into `copy_fd`.
Result<std::string> copy_input(int fd, int copy_fd, std::size_t limit) {
    std::string bytes;
    std::string piece(std::size_t{1} << 20, '\0');
    for (;;) {
        const ssize_t got = read(fd, piece.data(), piece.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("could not read the package: {}", reason(errno));
        }
        if (got == 0) {
            break;
        }
        const auto size = static_cast<std::size_t>(got);
        // bytes.size() never exceeds limit, so the subtraction cannot wrap. A package of exactly
        // `limit` bytes passes, and one more byte fails.
        if (size > limit - bytes.size()) {
            return fail("the package is larger than the {} byte limit", limit);
        }
        bytes.append(piece.data(), size);
        for (std::size_t written = 0; written < size;) {
            const ssize_t put = write(copy_fd, piece.data() + written, size - written);
            if (put < 0 && errno != EINTR) {
                return fail("could not copy the package: {}", reason(errno));
            }
            written += put > 0 ? static_cast<std::size_t>(put) : 0;
        }
    }
    if (fsync(copy_fd) != 0) {
        return fail("could not copy the package: {}", reason(errno));
    }
    return bytes;
}

Result<void> check_newer(const InstallHelperOptions& options, const SemanticVersion& offered) {
    // dpkg-query prints the bare version. A non-zero exit or empty output counts as not installed.
    auto queried = run_command(
        {options.dpkg_query.string(), "-W", "-f=${Version}", options.package_name}, true);
    if (!queried) {
        return fail(std::move(queried.error()));
    }
    if (queried->code != 0 || queried->output.empty()) {
        return fail("the package {} is not installed", options.package_name);
    }
    auto installed_text = upstream_version(queried->output);
    if (!installed_text) {
        return fail(std::move(installed_text.error()));
    }
    const auto installed = parse_semantic_version(*installed_text);
    // An offer equal to the installed version is refused as well, and build metadata counts as the
    // last tie-break of the ordering.
    if (offered <= *installed) {
        return fail("{} is not newer than the installed {}", offered.to_string(), *installed_text);
    }
    return ok();
}

// Makes (or checks) root's work folder: a real folder of this user, 0700.
Result<UpdatesFolder> open_work_folder(const std::filesystem::path& path) {
    return UpdatesFolder::open(path);
}

}  // namespace

// Tries three readings in order. First, a dash followed by a digit marks a Debian revision when
// the text before it parses ("1:1.6.1-1" gives "1.6.1"); this comes first because "1.6.1-1" alone
// would parse with pre-release "1" and rank below 1.6.1. Next comes the whole text, and last the
// text before the final dash.
Result<std::string> upstream_version(std::string_view dpkg_version) {
    std::string_view text = dpkg_version;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        text = text.substr(colon + 1);
    }
    if (const std::size_t dash = text.rfind('-');
        dash != std::string_view::npos && dash + 1 < text.size() && text[dash + 1] >= '0' &&
        text[dash + 1] <= '9' && parse_semantic_version(text.substr(0, dash))) {
        return std::string(text.substr(0, dash));
    }
    if (parse_semantic_version(text)) {
        return std::string(text);
    }
    if (const std::size_t dash = text.rfind('-'); dash != std::string_view::npos) {
        if (parse_semantic_version(text.substr(0, dash))) {
            return std::string(text.substr(0, dash));
        }
    }
    return fail("the installed version {} is not a semantic version", text);
}

Result<void> install_update_package(const InstallHelperOptions& options, std::string_view version,
                                    std::string_view signature, int input_fd) {
    // Parsing and writing the version back must give the same text, so only the standard form is
    // accepted. That text then names the file and the signed name.
    auto offered = parse_semantic_version(version);
    if (!offered || offered->to_string() != version) {
        return fail("{} is not a version", version);
    }
    auto work = open_work_folder(options.work_folder);
    if (!work) {
        return fail(std::move(work.error()));
    }
    // mkdtemp replaces the six X's and creates the folder 0700, failing rather than reusing a name
    // that exists.
    std::string folder_template = (options.work_folder / "package-XXXXXX").string();
    if (mkdtemp(folder_template.data()) == nullptr) {
        return fail("could not create a folder in {}: {}", options.work_folder.string(),
                    reason(errno));
    }
    const std::filesystem::path folder = folder_template;
    const std::filesystem::path copy_path = folder / package_file_name(version);
    // Declared only once the folder exists. Its destructor removes the folder through the work
    // folder's descriptor on every return below, successful installs included, and ignores a
    // failed removal.
    struct RemoveFolder {
        int parent;
        std::string name;
        ~RemoveFolder() { remove_tree_at(parent, name); }
    } remove_folder{work->fd(), folder.filename().string()};

    const int copy_fd =
        open(copy_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (copy_fd < 0) {
        return fail("could not create {}: {}", copy_path.string(), reason(errno));
    }
    auto bytes = copy_input(input_fd, copy_fd, options.limit);
    close(copy_fd);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    // Verification runs on the in-memory bytes, which are the bytes written to the copy, before
    // any command is started.
    if (auto verified =
            verify_installer(options.public_key, *bytes, signature, signed_package_name(version));
        !verified) {
        return fail(std::move(verified.error()));
    }
    if (auto newer = check_newer(options, *offered); !newer) {
        return newer;
    }
    std::vector<std::string> command = options.install_command;
    command.push_back(copy_path.string());
    // The package manager and the package's scripts run under the system's
    // usual umask, not the desktop program's (077, which it hands on).
    const mode_t caller_umask = ::umask(022);
    auto installed = run_command(command, false);
    ::umask(caller_umask);
    if (!installed) {
        return fail(std::move(installed.error()));
    }
    if (installed->code != 0) {
        return fail("{} failed (code {})", options.install_command.front(), installed->code);
    }
    return ok();
}

}  // namespace zolve::update
