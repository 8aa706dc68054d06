/*
 * Manages this service's systemd unit on Linux: the unit file in a configurable folder, the system
 * group and user created by running groupadd and useradd, and the manager's Reload,
 * EnableUnitFiles, DisableUnitFiles, StopUnit and LoadUnit methods over the system bus. Every bus
 * method goes through call, which first runs connect. connect refuses when systemd is not running,
 * then opens one system-bus connection and reuses it until destruction. query reads the unit's
 * properties on that connection, so it needs LoadUnit to succeed first.
 */
#include "zolve/service/linux/host/systemd_manager.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// Passed to posix_spawnp so the spawned account tools inherit this process's environment.
extern char** environ;

namespace zolve::platform_linux {

namespace {

using service::host::UnitState;

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";

// With the tests' service name this gives "zolve-vpn.service", which is both the file name and the
// name sent to systemd.
std::string unit_name() {
    return std::string(service::host::kServiceName) + ".service";
}

// Prefers the bus error's own message; otherwise result is a negated errno and is turned back into
// its text.
std::string bus_failure(int result, const sd_bus_error& error) {
    if (sd_bus_error_is_set(&error) && error.message != nullptr) {
        return error.message;
    }
    return std::strerror(-result);
}

// Runs a program with fixed arguments (no shell) and waits for it.
Result<void> run_program(const std::vector<std::string>& arguments) {
    // The pointers refer into arguments, which outlives the spawn; the trailing nullptr ends the
    // argument vector.
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0], so a plain "groupadd" works. It reports failure
    // through its return value, not errno.
    if (const int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        error != 0) {
        return fail("{} failed: {}", arguments[0], std::strerror(error));
    }
    int status = 0;
    // A wait cut short by a signal is retried; any other waitpid error ends the run with a
    // failure.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail("waitpid failed: {}", std::strerror(errno));
        }
    }
    // Success needs a normal exit with status 0; a nonzero exit and a killing signal give separate
    // messages.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return ok();
    }
    if (WIFEXITED(status)) {
        return fail("{} exited with {}", arguments[0], WEXITSTATUS(status));
    }
    return fail("{} was ended by signal {}", arguments[0], WTERMSIG(status));
}

// The systemd-backed ServiceManager. It owns one lazily opened system-bus connection in bus_, and
// is neither copyable nor assignable, so only one object ever closes it.
class SystemdManager final : public service::host::ServiceManager {
  public:
    // Without a supplied check, sd_booted decides whether systemd runs; the tests supply their own
    // so they work on any machine.
    explicit SystemdManager(SystemdManagerOptions options) : options_(std::move(options)) {
        if (!options_.systemd_running) {
            options_.systemd_running = [] {
                return sd_booted() > 0;
            };
        }
    }
    // bus_ is still null when connect never succeeded; the sd-bus unref functions accept null.
    ~SystemdManager() override { sd_bus_flush_close_unref(bus_); }
    SystemdManager(const SystemdManager&) = delete;
    SystemdManager& operator=(const SystemdManager&) = delete;

    bool unit_exists() override {
        struct stat info {};
        // lstat does not follow links, so a symlink at the unit path counts as an existing unit.
        return ::lstat(unit_path().c_str(), &info) == 0;
    }

    Result<void> write_unit(std::string_view text) override {
        // Written beside and renamed over, so a reader never sees half a unit.
        const std::string temporary = unit_path().native() + ".new";
        ::unlink(temporary.c_str());
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            return fail("open {} failed: {}", temporary, std::strerror(errno));
        }
        // A single write; a short write counts as a failure.
        const bool wrote =
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // errno is saved at once, before fchmod and close can change it.
        const int write_errno = errno;
        // fchmod sets 0644 regardless of the process umask; the tests check for rw-r--r--.
        const bool moded = ::fchmod(fd, 0644) == 0;
        const bool closed = ::close(fd) == 0;
        if (!wrote || !moded || !closed) {
            ::unlink(temporary.c_str());
            return fail("write {} failed: {}", temporary, std::strerror(write_errno));
        }
        if (::rename(temporary.c_str(), unit_path().c_str()) != 0) {
            const int rename_errno = errno;
            ::unlink(temporary.c_str());
            return fail("rename to {} failed: {}", unit_path().native(),
                        std::strerror(rename_errno));
        }
        return ok();
    }

    Result<void> remove_unit() override {
        // A missing file counts as removed, so calling this twice succeeds.
        if (::unlink(unit_path().c_str()) != 0 && errno != ENOENT) {
            return fail("unlink {} failed: {}", unit_path().native(), std::strerror(errno));
        }
        return ok();
    }

    // Creates only what is missing, the client group first and then the engine user. --user-group
    // gives the engine user a group of its own, separate from the client group.
    Result<void> ensure_accounts() override {
        const std::string group(kClientGroup);
        if (::getgrnam(group.c_str()) == nullptr) {
            if (auto made = run_program({options_.groupadd, "--system", group}); !made) {
                return fail("cannot create the group {}: {}", group, made.error());
            }
        }
        const std::string user(kEngineUser);
        if (::getpwnam(user.c_str()) == nullptr) {
            if (auto made = run_program({options_.useradd, "--system", "--no-create-home",
                                         "--home-dir", "/nonexistent", "--shell",
                                         "/usr/sbin/nologin", "--user-group", user});
                !made) {
                return fail("cannot create the system user {}: {}", user, made.error());
            }
        }
        return ok();
    }

    Result<void> connect() override {
        // The systemd check runs on every call, even when a connection is already open.
        if (!options_.systemd_running()) {
            return fail("systemd is not running on this machine (no /run/systemd/system)");
        }
        if (bus_ != nullptr) {
            return ok();
        }
        if (const int result = sd_bus_open_system(&bus_); result < 0) {
            // Cleared so that a later connect opens a new connection instead of reusing a failed
            // one.
            bus_ = nullptr;
            return fail("cannot reach the system bus: {}", std::strerror(-result));
        }
        return ok();
    }

    Result<void> reload() override { return call("Reload", "", nullptr); }

    Result<void> enable() override {
        // "asbb": an array of one unit name, followed by the runtime and force flags, both false.
        return call("EnableUnitFiles", "asbb", nullptr, 1, unit_name().c_str(), 0, 0);
    }

    Result<void> disable() override {
        // "asb": an array of one unit name and the runtime flag, false.
        return call("DisableUnitFiles", "asb", nullptr, 1, unit_name().c_str(), 0);
    }

    Result<void> stop() override {
        // "replace" is the job mode systemd uses to queue the stop job.
        return call("StopUnit", "ss", nullptr, unit_name().c_str(), "replace");
    }

    // Asks LoadUnit for the unit's object path, then reads LoadState and ActiveState there. Only
    // "inactive" and "failed" map to stopped; any other active state, such as "deactivating", maps
    // to running.
    Result<UnitState> query() override {
        sd_bus_message* reply = nullptr;
        if (auto loaded = call("LoadUnit", "s", &reply, unit_name().c_str()); !loaded) {
            return std::unexpected(std::move(loaded.error()));
        }
        const char* path = nullptr;
        const int read = sd_bus_message_read(reply, "o", &path);
        // The path points into the reply, so it is copied before the reply is released.
        const std::string unit_path_text = read > 0 && path != nullptr ? path : "";
        sd_bus_message_unref(reply);
        if (unit_path_text.empty()) {
            return fail("LoadUnit gave no unit");
        }
        auto load_state = property(unit_path_text, "LoadState");
        if (!load_state) {
            return std::unexpected(std::move(load_state.error()));
        }
        // A unit systemd cannot find gives an error rather than a state.
        if (*load_state == "not-found") {
            return fail("Unit {} not found.", unit_name());
        }
        auto active_state = property(unit_path_text, "ActiveState");
        if (!active_state) {
            return std::unexpected(std::move(active_state.error()));
        }
        return *active_state == "inactive" || *active_state == "failed" ? UnitState::stopped
                                                                        : UnitState::running;
    }

  private:
    std::filesystem::path unit_path() const { return options_.unit_folder / unit_name(); }

    // args must match signature as sd_bus_call_method reads them. The reply is handed to reply_out
    // only on success, and the caller must release it; otherwise it is released here.
    template <typename... Args>
    Result<void> call(const char* method, const char* signature, sd_bus_message** reply_out,
                      Args... args) {
        if (auto connected = connect(); !connected) {
            return connected;
        }
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
        sd_bus_message* reply = nullptr;
        const int result = sd_bus_call_method(bus_, kSystemd, kManagerPath, kManager, method,
                                              &error, &reply, signature, args...);
        Result<void> outcome = ok();
        if (result < 0) {
            outcome = fail("{} failed: {}", method, bus_failure(result, error));
        }
        sd_bus_error_free(&error);
        if (reply_out != nullptr && result >= 0) {
            *reply_out = reply;
        } else {
            sd_bus_message_unref(reply);
        }
        return outcome;
    }

    // Uses bus_ directly without connecting, so it may be called only after call has connected, as
    // query does. The string systemd returns is heap-allocated and released with free.
    Result<std::string> property(const std::string& path, const char* name) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
        char* value = nullptr;
        const int result = sd_bus_get_property_string(bus_, kSystemd, path.c_str(), kUnitInterface,
                                                      name, &error, &value);
        Result<std::string> outcome = std::string();
        if (result < 0) {
            outcome = fail("reading {} failed: {}", name, bus_failure(result, error));
        } else {
            outcome = std::string(value != nullptr ? value : "");
        }
        std::free(value);
        sd_bus_error_free(&error);
        return outcome;
    }

    SystemdManagerOptions options_;
    // Null until connect succeeds.
    sd_bus* bus_ = nullptr;
};

}  // namespace

std::unique_ptr<service::host::ServiceManager> make_systemd_manager(SystemdManagerOptions options) {
    return std::make_unique<SystemdManager>(std::move(options));
}

}  // namespace zolve::platform_linux
