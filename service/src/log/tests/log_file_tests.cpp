/*
 * Tests LogFile in a temporary folder per test and collects reports in reports_ instead of on
 * stderr. The cases cover the mode of a new or older file, rotation on the line after the limit, a
 * file already full at start, a streak of failed renames, and recovery from a folder that cannot
 * be written.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zolve/service/log/log_file.hpp"

namespace zolve::service::log {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class LogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep concurrent runs and different tests out of each
        // other's folders.
        folder_ = fs::temp_directory_path() /
                  ("zolve-log-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // Gives the owner full rights back first, because one test leaves the folder read-only,
        // which would stop remove_all from deleting anything inside it.
        fs::permissions(folder_, fs::perms::owner_all);
        fs::remove_all(folder_);
    }

    // The report lambda captures this, so a LogFile made here must not outlive the fixture.
    LogFile make(std::size_t rotation_size = kRotationSize) {
        return LogFile(folder_, rotation_size,
                       [this](std::string_view text) { reports_.emplace_back(text); });
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    fs::path folder_;
    std::vector<std::string> reports_;
};

TEST_F(LogFileTest, FirstLineCreatesAFileOnlyItsOwnerCanRead) {
    auto file = make();
    // Nothing exists before the first append, because the file is opened lazily.
    EXPECT_FALSE(fs::exists(file.path()));
    file.append("one\n");
    file.append("two\n");
    EXPECT_EQ(read(folder_ / "service.log"), "one\ntwo\n");
    EXPECT_EQ(mode_of(file.path()), 0600u);
    EXPECT_TRUE(reports_.empty());
}

TEST_F(LogFileTest, OlderWorldReadableFileIsNarrowedAndKeepsItsContent) {
    write(folder_ / "service.log", "old\n");
    ::chmod((folder_ / "service.log").c_str(), 0644);
    auto file = make();
    file.append("new\n");
    EXPECT_EQ(read(file.path()), "old\nnew\n");
    EXPECT_EQ(mode_of(file.path()), 0600u);
}

TEST_F(LogFileTest, RotatesBeforeTheLineAfterTheLimitAndReplacesTheOldCopy) {
    write(folder_ / "service.log.1", "oldest\n");
    auto file = make(10);
    file.append("123456\n");
    file.append("7890123\n");  // grows past the limit: written whole
    file.append("after\n");
    // 7 + 8 = 15 bytes reached the limit of 10, so the rename before "after" replaced the older
    // "oldest" copy.
    EXPECT_EQ(read(file.rotated_path()), "123456\n7890123\n");
    EXPECT_EQ(read(file.path()), "after\n");
    EXPECT_EQ(mode_of(file.path()), 0600u);
    EXPECT_EQ(mode_of(file.rotated_path()), 0600u);
}

TEST_F(LogFileTest, FileAlreadyFullAtStartIsRotatedBeforeTheFirstLine) {
    // Exactly 10 bytes equals the limit, and the check is >=, so the file rotates at once.
    write(folder_ / "service.log", std::string(10, 'x'));
    auto file = make(10);
    file.append("first\n");
    EXPECT_EQ(read(file.rotated_path()), std::string(10, 'x'));
    EXPECT_EQ(read(file.path()), "first\n");
}

TEST_F(LogFileTest, FailedRenameKeepsAppendingAndRotatesLaterWithoutLosingALine) {
    // A non-empty directory in the way makes the rename fail.
    fs::create_directories(folder_ / "service.log.1" / "blocker");
    auto file = make(10);
    // This first line already exceeds the limit, so every later append tries to rotate.
    file.append("0123456789\n");
    file.append("kept-1\n");
    file.append("kept-2\n");
    EXPECT_EQ(read(file.path()), "0123456789\nkept-1\nkept-2\n");
    ASSERT_EQ(reports_.size(), 1u);  // one report per streak of failures
    EXPECT_THAT(reports_[0], HasSubstr("cannot rotate"));

    // Once the directory is gone, the rename succeeds and moves all three lines together.
    fs::remove_all(folder_ / "service.log.1");
    file.append("after\n");
    EXPECT_EQ(read(file.rotated_path()), "0123456789\nkept-1\nkept-2\n");
    EXPECT_EQ(read(file.path()), "after\n");
}

TEST_F(LogFileTest, UnwritableFolderReportsEachLineAndRecoversLater) {
    if (::geteuid() == 0) {
        // Root ignores the folder's mode; a missing folder fails the same way.
        fs::remove_all(folder_);
    } else {
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    auto file = make();
    file.append("lost-1\n");
    file.append("lost-2\n");
    // Open failures are reported once per line, unlike the single report for a streak of failed
    // renames.
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_THAT(reports_[0], HasSubstr("zolve-service: cannot write " + file.path().string()));
    EXPECT_EQ(reports_[0].back(), '\n');

    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
    // The descriptor was closed after each failure, so this append opens the file again in the
    // restored folder.
    file.append("back\n");
    EXPECT_EQ(read(file.path()), "back\n");
}

}  // namespace
}  // namespace zolve::service::log
