// GioOpener through a real GIO launch: private XDG folders in which a test
// desktop entry is the default handler for https and mailto. The handler
// writes the argument it was started with and its umask to a FIFO that the
// test reads. A stand-in session bus reads the process's own umask while GIO
// is inside the launch.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zolve/shell/gio_opener.hpp"
#include "zolve/shell/process_setup.hpp"

namespace zolve::shell {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitLimitMs = 60'000;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// One line from the FIFO, or what came before the limit passed.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, kWaitLimitMs) <= 0 || read(fd, &c, 1) != 1) {
            return line;
        }
        line.push_back(c);
    }
    line.pop_back();
    return line;
}

// The process's umask as /proc shows it ("0077"): any thread may read it
// there without changing it.
std::string process_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            return line.substr(line.find_first_not_of(" \t", 6));
        }
    }
    return "no Umask line";
}

// Stands in for the session bus. GIO connects to it during a launch (to
// announce the launch) and waits for its answer; while it waits, the
// listener's thread reads the process's umask, then closes the connection,
// and GIO carries on without a bus.
class UmaskDuringLaunch {
  public:
    explicit UmaskDuringLaunch(const fs::path& socket_path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ready_ =
            listener_ >= 0 && pipe2(stop_, O_CLOEXEC) == 0 &&
            bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener_, 8) == 0;
        if (ready_) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~UmaskDuringLaunch() {
        if (thread_.joinable()) {
            close(stop_[1]);
            thread_.join();
            close(stop_[0]);
        }
        close(listener_);
    }
    UmaskDuringLaunch(const UmaskDuringLaunch&) = delete;
    UmaskDuringLaunch& operator=(const UmaskDuringLaunch&) = delete;

    bool ready() const { return ready_; }

    // What each connection since the last call saw.
    std::vector<std::string> take() {
        const std::scoped_lock lock(mutex_);
        return std::exchange(seen_, {});
    }

  private:
    void serve() {
        for (;;) {
            std::array<pollfd, 2> ready{{{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}}};
            if (poll(ready.data(), ready.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (ready[1].revents != 0) {
                return;
            }
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            {
                const std::scoped_lock lock(mutex_);
                seen_.push_back(process_umask());
            }
            close(connection);
        }
    }

    int listener_ = -1;
    int stop_[2] = {-1, -1};
    bool ready_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

TEST(GioOpenerTest, StartsTheDefaultHandlerWithTheUriUnchanged) {
    char folder_template[] = "/tmp/zolve-gio-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const fs::path root = folder_template;
    const fs::path fifo = root / "launched";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path handler = root / "record.sh";
    write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" \"$(umask)\" >" + fifo.string() + "\n");
    fs::permissions(handler, fs::perms::owner_all);
    write_file(
        root / "data/applications/zolve-test-handler.desktop",
        "[Desktop Entry]\nType=Application\nName=Zolve test handler\nExec=" + handler.string() +
            " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n"
            "NoDisplay=true\n");
    write_file(root / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=zolve-test-handler.desktop\n"
               "x-scheme-handler/mailto=zolve-test-handler.desktop\n");
    fs::create_directories(root / "none");
    // GIO reads these once, at its first use, which comes after.
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
    UmaskDuringLaunch bus(root / "bus");
    ASSERT_TRUE(bus.ready());
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "bus").string()).c_str(), 1);
    // As the program runs it: the user's umask, then 077 for the web views.
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::umask(022);
    ASSERT_TRUE(prepare_process_for_webkit(false));

    // Held open at both ends throughout: a handler's open does not wait, and
    // the reader sees data, never the end of a writer.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const int keep_writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(keep_writer, 0);
    GioOpener opener;
    for (const std::string uri :
         {"https://elsewhere.example/path?q=a%20b&x='1'", "mailto:help@zolve.example?subject=Hi"}) {
        SCOPED_TRACE(uri);
        ASSERT_TRUE(opener.open(uri));
        EXPECT_EQ(read_line(fd), uri);
        EXPECT_EQ(read_line(fd), "0022");
        // The handler alone takes the user's umask: any file another thread
        // or a WebKit process made meanwhile would otherwise get it too.
        EXPECT_THAT(bus.take(), testing::AllOf(testing::Not(testing::IsEmpty()),
                                               testing::Each(std::string("0077"))));
    }
    EXPECT_FALSE(opener.open("zolve-none:x"));
    close(keep_writer);
    close(fd);
    fs::remove_all(root);
}

}  // namespace
}  // namespace zolve::shell
