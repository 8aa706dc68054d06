/*
 * Makes a temporary folder under the given path and spawns `dbus-daemon` in the foreground,
 * listening on a Unix socket in that folder. The constructor then polls until the socket accepts a
 * connection. `ready()` tells whether all of that worked, and `address()` is the string a test
 * exports for sd-bus. The destructor terminates and reaps the daemon, then removes the folder.
 */
#pragma once

// A dbus-daemon of the test's own that stands in for the system bus (sd-bus
// reads DBUS_SYSTEM_BUS_ADDRESS); ended with the object.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

// The spawned daemon inherits this process's environment through `environ`.
extern char** environ;

namespace zolve::service::fakes {

class PrivateBus {
  public:
    explicit PrivateBus(const std::filesystem::path& under) {
        std::string pattern = under / "bus-XXXXXX";
        // `mkdtemp` fills in the X's in place, which is why it is given the writable buffer of a
        // non-const string.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        folder_ = pattern;
        const std::string address = "--address=unix:path=" + (folder_ / "bus").string();
        // `--nofork` keeps the spawned pid as the daemon itself, so the destructor signals and
        // reaps the right process. `--nopidfile` leaves no file behind.
        const char* argv[] = {"dbus-daemon", "--session",     "--nofork",
                              "--nopidfile", address.c_str(), nullptr};
        if (::posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv),
                           environ) != 0) {
            // The pid is cleared so that the destructor does not signal a process that was never
            // started.
            pid_ = 0;
            return;
        }
        // The socket's file appears when the daemon binds it, a moment before
        // it listens; on a loaded machine a client in that moment is refused.
        for (int i = 0; i < 1000 && !(listening_ = accepts_connections()); ++i) {
            // This tries up to 1000 times at 10 ms, about 10 s in all. `listening_` keeps the last
            // result.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PrivateBus() {
        // `waitpid` reaps the terminated daemon so that no zombie is left behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // This is false if the folder or the spawn failed, or if the socket never accepted within the
    // polling window.
    bool ready() const { return pid_ > 0 && listening_; }
    std::string address() const { return "unix:path=" + (folder_ / "bus").string(); }

  private:
    bool accepts_connections() const {
        const std::string path = (folder_ / "bus").string();
        sockaddr_un address{};
        // `sun_path` must hold the path plus its terminating NUL, so a path of that size or longer
        // cannot be used.
        if (path.size() >= sizeof(address.sun_path)) {
            return false;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // `SOCK_CLOEXEC` keeps the probe socket out of any process spawned meanwhile.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) {
            return false;
        }
        const bool connected =
            ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(probe);
        return connected;
    }

    std::filesystem::path folder_;
    pid_t pid_ = 0;
    bool listening_ = false;
};

}  // namespace zolve::service::fakes
