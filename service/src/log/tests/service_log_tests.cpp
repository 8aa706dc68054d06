/*
 * Covers the process-wide log over its whole life in one test: it logs into a fresh folder named
 * from the process id, first before set-up and then after, and reads the file back line by line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "zolve/service/log/log.hpp"

namespace zolve::service::log {
namespace {

namespace fs = std::filesystem;

// The process-wide log can be set up once per process, so one test covers
// the whole life: silent before set-up, then lines in the file.
TEST(ServiceLog, WritesNothingBeforeSetUpThenEveryLineOnce) {
    const fs::path folder =
        fs::temp_directory_path() / ("zolve-service-log-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);

    LogCapture capture;
    log_str("before set-up");
    // Before set-up, nothing reaches disk, but the capture still records the message.
    EXPECT_FALSE(fs::exists(folder / "service.log"));
    EXPECT_TRUE(capture.contains("before set-up"));

    ASSERT_TRUE(setup_service_log({folder, false}));
    // A second set-up with another folder and echo on is refused, and lines keep going to the
    // first folder.
    EXPECT_FALSE(setup_service_log({folder / "elsewhere", true}));

    log_fmt("reconnect attempt {} failed: {}", 2, "no route\nforged");
    log_warning("cannot flush the DNS cache: {}", "x");

    std::ifstream in(folder / "service.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    // The file holds the line break as the two characters backslash and n; the regex doubles the
    // backslash again.
    EXPECT_THAT(lines[0], ::testing::MatchesRegex(
                              "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
                              "reconnect attempt 2 failed: no route\\\\nforged"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(" warning: cannot flush the DNS cache: x"));
    // The capture keeps the raw message with its real line break, recorded exactly once.
    EXPECT_EQ(capture.count("reconnect attempt 2 failed: no route\nforged"), 1u);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace zolve::service::log
