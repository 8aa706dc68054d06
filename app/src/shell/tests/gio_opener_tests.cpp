// GioOpener through a real GIO launch: private XDG folders in which a test
// desktop entry is the default handler for https and mailto. The handler
// writes the argument it was started with and its umask to a FIFO that the
// test reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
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
    }
    EXPECT_FALSE(opener.open("zolve-none:x"));
    close(keep_writer);
    close(fd);
    fs::remove_all(root);
}

}  // namespace
}  // namespace zolve::shell
