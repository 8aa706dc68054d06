#include "zolve/service/linux/children/process_spawner.hpp"

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "zolve/base/start_thread.hpp"

extern char** environ;

namespace zolve::platform_linux {

namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return fail(os_error_text(errno));
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [extra_name, value] : extra) {
            replaced = replaced || extra_name == name;
        }
        if (!replaced) {
            out.emplace_back(text);
        }
    }
    for (const auto& [name, value] : extra) {
        out.push_back(name + "=" + value);
    }
    return out;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

[[noreturn]] void report_and_exit(int error_fd) {
    const int error = errno;
    (void)!::write(error_fd, &error, sizeof error);
    ::_exit(127);
}

// Runs in the cloned child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp,
                             const int streams[3], int error_fd, const UserIds* run_as) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        ::sigaction(sig, &default_action, nullptr);
    }
    ::setpgid(0, 0);
    // Lift the streams above 2 first, so that placing one cannot overwrite another.
    int lifted[3];
    for (int i = 0; i < 3; ++i) {
        lifted[i] = ::fcntl(streams[i], F_DUPFD, 10);
    }
    for (int i = 0; i < 3; ++i) {
        if (lifted[i] < 0 || ::dup2(lifted[i], i) < 0) {
            report_and_exit(error_fd);
        }
    }
    // Every other descriptor closes at exec; the error pipe stays open until then.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        report_and_exit(error_fd);
    }
    if (run_as != nullptr) {
        // Group first: after the user change there is no right left to change
        // it. The kernel's calls, not the C library's: those would first wait
        // for every thread of the parent to change too, and the clone has none.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, run_as->gid) != 0 ||
            ::syscall(SYS_setuid, run_as->uid) != 0) {
            report_and_exit(error_fd);
        }
    }
    // A set-id program file would clear the parent-death signal at exec.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        report_and_exit(error_fd);
    }
    // Changing credentials clears the parent-death signal, so it comes last.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        report_and_exit(error_fd);
    }
    // The parent is not visible from a new PID namespace (getppid gives 0), so
    // its death before the signal was set shows as the error pipe's reader gone.
    pollfd reader{error_fd, 0, 0};
    if (::poll(&reader, 1, 0) != 0 && (reader.revents & POLLERR) != 0) {
        ::_exit(127);
    }
    ::execve(program, argv, envp);
    report_and_exit(error_fd);
}

// fork() into a new PID namespace, with the pidfd made in the same step.
// Returns 0 in the child, as fork does.
pid_t clone_into_pid_namespace(int& pidfd) {
    clone_args args{};
    args.flags = CLONE_NEWPID | CLONE_PIDFD;
    args.pidfd = reinterpret_cast<std::uintptr_t>(&pidfd);
    args.exit_signal = SIGCHLD;
    return static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
}

Result<SpawnedChild> spawn_now(const SpawnSpec& spec) {
    std::string program = spec.program.string();
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<std::string> environment = environment_with(spec.extra_environment);
    const std::vector<char*> argv = pointers_to(arguments);
    const std::vector<char*> envp = pointers_to(environment);

    UniqueFd stdin_read;
    UniqueFd stdin_write;
    if (spec.piped_stdin) {
        auto pipe = make_pipe();
        if (!pipe) {
            return fail(pipe.error());
        }
        stdin_read = std::move(pipe->read);
        stdin_write = std::move(pipe->write);
    } else {
        stdin_read.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!stdin_read.valid()) {
            return fail(os_error_text(errno));
        }
    }
    auto out = make_pipe();
    auto err = out ? make_pipe() : Result<Pipe>(fail(""));
    auto report = err ? make_pipe() : Result<Pipe>(fail(""));
    if (!out || !err || !report) {
        return fail(!out ? out.error() : !err ? err.error() : report.error());
    }

    const int streams[3] = {stdin_read.get(), out->write.get(), err->write.get()};
    const UserIds* run_as = spec.run_as ? &*spec.run_as : nullptr;
    int raw_pidfd = -1;
    const pid_t pid = clone_into_pid_namespace(raw_pidfd);
    if (pid < 0) {
        return fail(os_error_text(errno));
    }
    if (pid == 0) {
        exec_child(program.c_str(), argv.data(), envp.data(), streams, report->write.get(), run_as);
    }
    UniqueFd pidfd(raw_pidfd);
    ::setpgid(pid, pid);  // also done by the child; whichever runs first wins
    stdin_read.reset();
    out->write.reset();
    err->write.reset();
    report->write.reset();

    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report->read.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return fail(os_error_text(child_error));
    }
    return SpawnedChild(pid, std::move(pidfd), std::move(stdin_write), std::move(out->read),
                        std::move(err->read));
}

}  // namespace

SpawnedChild::SpawnedChild(pid_t child, UniqueFd exit_fd, UniqueFd input, UniqueFd output,
                           UniqueFd errors)
    : pid(child),
      pidfd(std::move(exit_fd)),
      stdin_pipe(std::move(input)),
      stdout_pipe(std::move(output)),
      stderr_pipe(std::move(errors)) {}

SpawnedChild::SpawnedChild(SpawnedChild&& other) noexcept
    : pid(other.release()),
      pidfd(std::move(other.pidfd)),
      stdin_pipe(std::move(other.stdin_pipe)),
      stdout_pipe(std::move(other.stdout_pipe)),
      stderr_pipe(std::move(other.stderr_pipe)) {}

SpawnedChild& SpawnedChild::operator=(SpawnedChild&& other) noexcept {
    if (this != &other) {
        end_owned();
        pid = other.release();
        pidfd = std::move(other.pidfd);
        stdin_pipe = std::move(other.stdin_pipe);
        stdout_pipe = std::move(other.stdout_pipe);
        stderr_pipe = std::move(other.stderr_pipe);
    }
    return *this;
}

SpawnedChild::~SpawnedChild() {
    end_owned();
}

void SpawnedChild::end_owned() {
    if (pid > 0) {
        kill_process_group(pid);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = 0;
    }
}

struct ProcessSpawner::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;

    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (jobs.empty()) {
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
};

Result<std::unique_ptr<ProcessSpawner>> ProcessSpawner::start() {
    return std::unique_ptr<ProcessSpawner>(new ProcessSpawner(std::make_unique<Impl>()));
}

ProcessSpawner::ProcessSpawner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ProcessSpawner::~ProcessSpawner() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

Result<SpawnedChild> ProcessSpawner::spawn(const SpawnSpec& spec) {
    auto done = std::make_shared<std::promise<Result<SpawnedChild>>>();
    auto outcome = done->get_future();
    {
        std::lock_guard lock(impl_->mutex);
        // The thread starts with the first child, so a session that never
        // connects holds none; once started it lives as long as the spawner.
        if (!impl_->thread.joinable()) {
            auto thread = start_thread([raw = impl_.get()] { raw->run(); });
            if (!thread) {
                return fail("cannot start the process spawner thread: {}", thread.error());
            }
            impl_->thread = std::move(*thread);
        }
        impl_->jobs.push_back([done, &spec] { done->set_value(spawn_now(spec)); });
    }
    impl_->wake.notify_all();
    return outcome.get();
}

void kill_process_group(pid_t group) {
    if (group > 0) {
        ::kill(-group, SIGKILL);
    }
}

ReapedExit reap_exited(pid_t pid) {
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got != pid) {
        return {};
    }
    if (WIFEXITED(status)) {
        return {WEXITSTATUS(status), 0};
    }
    if (WIFSIGNALED(status)) {
        return {std::nullopt, WTERMSIG(status)};
    }
    return {};
}

std::string os_error_text(int error) {
    char buffer[256];
    // GNU strerror_r: the message may or may not be in the buffer.
    const char* message = ::strerror_r(error, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(error) + ")";
}

}  // namespace zolve::platform_linux
