// The runtime folder the web views get: the one $XDG_RUNTIME_DIR names while
// it is private to this user, else one of the program's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "zolve/shell/runtime_folder.hpp"
#include "zolve/testing/facility.hpp"

namespace zolve::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// Each test gets a fresh folder under /tmp, removed in TearDown. own_ is the program's fallback
// path two levels below a cache folder. SetUp does not create it, so the fallback cases rely on
// choose_runtime_folder to make it and its parent.
class RuntimeFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zolve-runtime-folder-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        own_ = scratch_ / "cache" / "com.zolvevpn.desktop" / "runtime";
    }
    void TearDown() override { fs::remove_all(scratch_); }

    // The mode is set with chmod after creation because create_directory applies the umask. Under
    // umask 077, for example, a 0755 request would become 0700 and the "open to others" case would
    // pass for the wrong reason.
    fs::path folder(const char* name, mode_t mode) const {
        const fs::path path = scratch_ / name;
        fs::create_directory(path);
        ::chmod(path.c_str(), mode);
        return path;
    }

    // lstat reads the path itself, never a link's target. The mask 07777 keeps the setuid, setgid
    // and sticky bits as well, so 0700 must match exactly. An unreadable path gives 0, which fails
    // every expected mode.
    static mode_t mode_of(const fs::path& path) {
        struct stat seen {};
        return ::lstat(path.c_str(), &seen) == 0 ? seen.st_mode & 07777 : 0;
    }

    fs::path scratch_;
    fs::path own_;
};

TEST_F(RuntimeFolderTest, KeepsAPrivateFolderAndReplacesAnyOtherWithOneOfItsOwn) {
    const fs::path file = scratch_ / "file";
    std::ofstream(file) << "x";
    // The link's target is a proper 0700 folder, so being a link is the only thing that can reject
    // it.
    const fs::path link = scratch_ / "link";
    fs::create_directory_symlink(folder("linked", 0700), link);
    struct Case {
        const char* label;
        // std::nullopt stands for XDG_RUNTIME_DIR being unset; the empty string is expected to be
        // treated the same.
        std::optional<std::string> named;
        std::string because;  // empty: the named folder is kept
    };
    // This is the shared start of each rejection reason; the folder's own name and the fault
    // follow it.
    const std::string named_as = "the runtime folder " + scratch_.string();
    // All cases share one own_. The first fallback creates it, and the later fallbacks find it
    // already there, so its mode checks also cover reuse of an existing folder.
    const Case cases[] = {
        {"ours, 0700", folder("good", 0700).string(), ""},
        {"unset", std::nullopt, "XDG_RUNTIME_DIR is not set"},
        {"empty", "", "XDG_RUNTIME_DIR is not set"},
        {"missing", (scratch_ / "gone").string(),
         named_as + "/gone (XDG_RUNTIME_DIR) cannot be read: No such file or directory"},
        {"open to others", folder("open", 0755).string(),
         named_as + "/open (XDG_RUNTIME_DIR) has mode 0755, not 0700"},
        {"a file", file.string(), named_as + "/file (XDG_RUNTIME_DIR) is not a folder"},
        {"a link", link.string(), named_as + "/link (XDG_RUNTIME_DIR) is a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto chosen = choose_runtime_folder(c.named, own_);
        // An error means neither folder was usable; every case here expects one to be chosen.
        ASSERT_TRUE(chosen) << chosen.error();
        if (c.because.empty()) {
            EXPECT_EQ(chosen->folder, fs::path(*c.named));
            EXPECT_EQ(chosen->replaced_because, std::nullopt);
        } else {
            EXPECT_EQ(chosen->folder, own_);
            // The reason always has the form "<why>; using <own folder> instead".
            EXPECT_EQ(chosen->replaced_because,
                      c.because + "; using " + own_.string() + " instead");
            EXPECT_EQ(mode_of(own_), 0700u);
            EXPECT_EQ(mode_of(own_.parent_path()), 0700u);
        }
    }
}

// Only root can chown to another uid. The expected message names the owning uid.
TEST_F(RuntimeFolderTest, ReplacesAFolderOfAnotherUser) {
    if (geteuid() != 0) {
        ZOLVE_MISSING_FACILITY("root to give a folder to another user");
    }
    const fs::path others = folder("others", 0700);
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    auto chosen = choose_runtime_folder(others.string(), own_);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->folder, own_);
    EXPECT_EQ(chosen->replaced_because, "the runtime folder " + others.string() +
                                            " (XDG_RUNTIME_DIR) belongs to uid 65534; using " +
                                            own_.string() + " instead");
}

// The fallback path is held to its own rules. A 0755 folder already there is narrowed to 0700, a
// link there is refused rather than followed, and a parent that cannot be made is an error.
TEST_F(RuntimeFolderTest, ItsOwnFolderIsClosedWhenOpenAndRefusedWhenALink) {
    fs::create_directories(own_);
    ::chmod(own_.c_str(), 0755);
    auto closed = choose_runtime_folder(std::nullopt, own_);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(mode_of(own_), 0700u);

    // The folder is empty at this point, so remove succeeds and the symlink can take its place.
    fs::remove(own_);
    fs::create_directory_symlink(folder("elsewhere", 0700), own_);
    auto linked = choose_runtime_folder(std::nullopt, own_);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(),
              "XDG_RUNTIME_DIR is not set, and the folder " + own_.string() + " is a link");

    // The parent of the requested path is a regular file, so creating the folder must fail. Only
    // the start of the message is fixed here.
    const fs::path under_a_file = scratch_ / "file-parent";
    std::ofstream(under_a_file) << "x";
    auto unmade = choose_runtime_folder(std::nullopt, under_a_file / "runtime");
    ASSERT_FALSE(unmade);
    EXPECT_THAT(unmade.error(),
                StartsWith("XDG_RUNTIME_DIR is not set, and cannot make the folder "));
}

}  // namespace
}  // namespace zolve::shell
