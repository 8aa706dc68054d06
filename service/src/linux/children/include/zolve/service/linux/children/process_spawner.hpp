#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zolve/base/result.hpp"
#include "zolve/service/linux/common/system_user.hpp"
#include "zolve/service/linux/common/unique_fd.hpp"

namespace zolve::platform_linux {

struct SpawnSpec {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    // Added to the service's own environment, replacing a variable of the same name.
    std::vector<std::pair<std::string, std::string>> extra_environment;
    bool piped_stdin = false;  // otherwise the null device
    // The user and group the child runs as, without supplementary groups;
    // otherwise the service's own.
    std::optional<UserIds> run_as;
};

// A started child: the first process of a PID namespace of its own and the
// leader of its process group (its pid, as this process sees it), a pidfd
// that becomes readable when it exits, and our ends of its pipes. When it
// ends, however it ends, the kernel kills every process left in its
// namespace: nothing it started outlives it. Dropped
// while it still owns the pid (a start abandoned half-way), it kills and reaps
// the child, which nobody else would watch.
struct SpawnedChild {
    SpawnedChild(pid_t child, UniqueFd exit_fd, UniqueFd input, UniqueFd output, UniqueFd errors);
    SpawnedChild(SpawnedChild&& other) noexcept;
    SpawnedChild& operator=(SpawnedChild&& other) noexcept;
    ~SpawnedChild();

    // Takes the pid over: the caller now watches and reaps the child.
    pid_t release() { return std::exchange(pid, 0); }

    pid_t pid = 0;
    UniqueFd pidfd;
    UniqueFd stdin_pipe;  // only with piped_stdin
    UniqueFd stdout_pipe;
    UniqueFd stderr_pipe;

  private:
    void end_owned();
};

// Starts children from one thread that starts with the first child and lives
// as long as the spawner. Each child is killed by the kernel when that thread
// ends (PR_SET_PDEATHSIG follows the thread that forked, hence one long-lived
// thread rather than whichever pool thread happens to call), and its PID
// namespace with it. The signal is set as the last step before exec, after the
// user change that would clear it, and no-new-privileges keeps a set-user-id or
// set-group-id program file from clearing it at exec. A child gets a process
// group of its own and inherits no descriptor but its standard streams.
class ProcessSpawner {
  public:
    static Result<std::unique_ptr<ProcessSpawner>> start();
    ~ProcessSpawner();
    ProcessSpawner(const ProcessSpawner&) = delete;
    ProcessSpawner& operator=(const ProcessSpawner&) = delete;

    // Blocks until the child runs the program or has failed to. The error is
    // the system's message with " (os error N)".
    Result<SpawnedChild> spawn(const SpawnSpec& spec);

  private:
    struct Impl;
    explicit ProcessSpawner(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// SIGKILL to a child's whole process group.
void kill_process_group(pid_t group);

struct ReapedExit {
    std::optional<int> code;  // nothing when it was killed by a signal or cannot be read
    int signal = 0;           // the signal that ended it, if one did
};

// Reaps a child whose pidfd has become readable.
ReapedExit reap_exited(pid_t pid);

// "<system message> (os error N)".
std::string os_error_text(int error);

}  // namespace zolve::platform_linux
