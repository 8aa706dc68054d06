#pragma once

// A dbus-daemon of the test's own that stands in for the system bus (sd-bus
// reads DBUS_SYSTEM_BUS_ADDRESS); ended with the object.

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace zolve::service::fakes {

class PrivateBus {
  public:
    explicit PrivateBus(const std::filesystem::path& under) {
        std::string pattern = under / "bus-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        folder_ = pattern;
        const std::string address = "--address=unix:path=" + (folder_ / "bus").string();
        const char* argv[] = {"dbus-daemon", "--session",     "--nofork",
                              "--nopidfile", address.c_str(), nullptr};
        if (::posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv),
                           environ) != 0) {
            pid_ = 0;
            return;
        }
        for (int i = 0; i < 200 && !std::filesystem::exists(folder_ / "bus"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ready() const { return pid_ > 0 && std::filesystem::exists(folder_ / "bus"); }
    std::string address() const { return "unix:path=" + (folder_ / "bus").string(); }

  private:
    std::filesystem::path folder_;
    pid_t pid_ = 0;
};

}  // namespace zolve::service::fakes
