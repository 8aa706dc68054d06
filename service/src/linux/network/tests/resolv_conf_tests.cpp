/*
 * Exercises the resolv.conf redirection against a scratch directory tree made for each test, so
 * the machine's own files are never touched. Each test drives point_resolv_conf_at,
 * restore_resolv_conf and restore_dns_left_by_ended_run through files_, the pair of resolv.conf
 * path and kept folder. It then checks the result by reading the tree back with text_of, stat and
 * directory listings. The cases cover an original that is a file, a link or absent, in-place
 * rewriting with owner-only kept copies, cleanup of half-written copies at start, and failures
 * that name the path and leave the original alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "zolve/service/linux/network/dns_settings.hpp"
#include "zolve/service/linux/network/resolv_conf.hpp"
#include "zolve/testing/file_text.hpp"

namespace zolve::platform_linux {
namespace {

namespace fs = std::filesystem;

constexpr platform::Ipv4Address kServer{{8, 8, 8, 8}};
// The exact text resolv.conf must hold while pointed at kServer: a marker comment line, then a
// single nameserver line with the address.
constexpr const char* kPointed =
    "# Written by Zolve while the VPN is connected; the original comes back when it "
    "disconnects.\nnameserver 8.8.8.8\n";

using ::zolve::testing::text_of;

// A scratch etc/resolv.conf and run/zolve, never the machine's own.
class ResolvConfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable
        // string whose data() is passed rather than a literal.
        std::string pattern = fs::path(::testing::TempDir()) / "resolv-XXXXXX";
        // A null return means no directory was made; the assertion ends SetUp before any path
        // under root_ is used.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Only the parent folders are made: neither resolv.conf nor the kept folder exists yet, so
        // each test decides what the original looks like.
        fs::create_directories(root_ / "etc");
        fs::create_directories(root_ / "run");
        // The first path is the file to redirect and the second the kept folder, the same order
        // the later brace-initialised ResolvConfFiles uses.
        files_ = {root_ / "etc" / "resolv.conf", root_ / "run" / "zolve"};
    }
    void TearDown() override {
        // The error_code overload of remove_all does not throw, so a half-built tree cannot fail a
        // test after its checks have run.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path root_;
    ResolvConfFiles files_;
};

// Table-driven: each case seeds the original as a regular file, a relative link or nothing, points
// it twice, restores, and checks that the original came back unchanged.
TEST_F(ResolvConfTest, TheOriginalComesBackAsItWas) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // the original file's text
        std::optional<std::string> link;  // or the link it was
    };
    const Case cases[] = {
        {"a file", "nameserver 192.168.1.1\nsearch lan\n", std::nullopt},
        {"a link", std::nullopt, "../run/resolvconf/resolv.conf"},
        {"nothing", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file) {
            std::ofstream(files_.resolv_conf) << *c.file;
        } else if (c.link) {
            // The link target need not exist; only the link's own text is compared after the
            // restore, through read_symlink.
            fs::create_symlink(*c.link, files_.resolv_conf);
        }
        ASSERT_EQ(point_resolv_conf_at(files_, kServer), ok());
        // Even when the original was a link, the pointed resolv.conf must be a plain file, so the
        // new text is not written through the link into its target.
        EXPECT_FALSE(fs::is_symlink(files_.resolv_conf));
        EXPECT_EQ(text_of(files_.resolv_conf), kPointed);
        // A second call (a reconnect) keeps the machine's original, not ours.
        ASSERT_EQ(point_resolv_conf_at(files_, kServer), ok());

        // The first restore reports true because something was kept; the second, below, must
        // report false once nothing is left to put back.
        EXPECT_EQ(restore_resolv_conf(files_), true);
        if (c.file) {
            EXPECT_EQ(text_of(files_.resolv_conf), *c.file);
        } else if (c.link) {
            ASSERT_TRUE(fs::is_symlink(files_.resolv_conf));
            EXPECT_EQ(fs::read_symlink(files_.resolv_conf), *c.link);
        } else {
            // symlink_status does not follow links, so even a dangling link left behind would
            // count as existing here.
            EXPECT_FALSE(fs::exists(fs::symlink_status(files_.resolv_conf)));
        }
        // is_empty throws on a missing path, so this also requires the kept folder to still exist
        // after the restore.
        EXPECT_TRUE(fs::is_empty(files_.kept_folder));
        EXPECT_EQ(restore_resolv_conf(files_), false);
        // Clears resolv.conf so the next case starts from an empty etc folder.
        fs::remove(files_.resolv_conf);
    }
}

TEST_F(ResolvConfTest, AFileIsRewrittenInPlaceAndTheKeptCopyIsRootsAlone) {
    std::ofstream(files_.resolv_conf) << "nameserver 10.0.0.1\n";
    struct stat before {};
    ASSERT_EQ(::stat(files_.resolv_conf.c_str(), &before), 0);
    ASSERT_EQ(point_resolv_conf_at(files_, kServer), ok());
    struct stat after {};
    ASSERT_EQ(::stat(files_.resolv_conf.c_str(), &after), 0);
    // An unchanged inode shows the file was overwritten in place rather than replaced by a renamed
    // new file.
    EXPECT_EQ(after.st_ino, before.st_ino);
    const fs::path kept = files_.kept_folder / "resolv.conf.original";
    // The kept copy must be mode 0600 and its folder mode 0700, so no other account can read or
    // change the saved original.
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(files_.kept_folder).permissions(), fs::perms::owner_all);
}

// A run killed between writing the kept copy and renaming it leaves the
// half-written copy; the next start removes every such copy, and nothing else.
TEST_F(ResolvConfTest, TheStartRemovesHalfWrittenCopiesOfTheOriginal) {
    std::ofstream(files_.resolv_conf) << "nameserver 10.0.0.1\n";
    ASSERT_EQ(point_resolv_conf_at(files_, kServer), ok());
    const fs::path folder = files_.kept_folder;
    // Names made of the prefix .resolv.conf.original. and exactly six more characters count as
    // half-written copies, the literal XXXXXX included.
    for (const char* name : {".resolv.conf.original.a1B2c3", ".resolv.conf.original.XXXXXX"}) {
        std::ofstream(folder / name) << "file\nnameserver 10.0.0.1\n";
    }
    // A different prefix, or a suffix longer than six characters, must survive the cleanup.
    for (const char* name : {"notes", ".resolv.conf.original.toolong", ".resolv.conf.a1B2c3"}) {
        std::ofstream(folder / name) << "not ours to remove\n";
    }
    EXPECT_EQ(restore_dns_left_by_ended_run(files_), true);
    EXPECT_EQ(text_of(files_.resolv_conf), "nameserver 10.0.0.1\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        left.push_back(entry.path().filename().string());
    }
    // Sorting is needed because directory_iterator yields entries in no set order.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".resolv.conf.a1B2c3",
                                              ".resolv.conf.original.toolong", "notes"}));
    // Nothing kept and nothing half-written: the start has nothing to do.
    EXPECT_EQ(restore_dns_left_by_ended_run(files_), false);
}

TEST_F(ResolvConfTest, FailuresNameTheFileAndLeaveTheOriginal) {
    // A kept folder that others could write to is not used.
    fs::create_directories(files_.kept_folder);
    // perms::all is mode 0777, writable by group and others, which point_resolv_conf_at must
    // refuse.
    fs::permissions(files_.kept_folder, fs::perms::all);
    std::ofstream(files_.resolv_conf) << "nameserver 10.0.0.1\n";
    EXPECT_EQ(point_resolv_conf_at(files_, kServer),
              fail("refusing to keep the DNS settings in " + files_.kept_folder.string() +
                   ": not a folder of this service's own"));
    EXPECT_EQ(text_of(files_.resolv_conf), "nameserver 10.0.0.1\n");
    // The folder is empty, so plain remove deletes it and the later cases start without it.
    fs::remove(files_.kept_folder);

    // Something that is neither a file nor a link.
    fs::remove(files_.resolv_conf);
    // A directory in place of resolv.conf is neither a file nor a link.
    fs::create_directory(files_.resolv_conf);
    EXPECT_EQ(point_resolv_conf_at(files_, kServer),
              fail(files_.resolv_conf.string() + " is neither a file nor a link"));
    // Nothing was kept by the refused call, so a restore has nothing to do.
    EXPECT_EQ(restore_resolv_conf(files_), false);

    // A folder that cannot take the new file: the original is put back.
    ResolvConfFiles nowhere{root_ / "missing" / "resolv.conf", files_.kept_folder};
    const auto failed = point_resolv_conf_at(nowhere, kServer);
    ASSERT_FALSE(failed);
    // The message carries the OS error text and number, here ENOENT.
    EXPECT_EQ(failed.error(), "cannot create a file beside " + nowhere.resolv_conf.string() +
                                  ": No such file or directory (os error 2)");
    EXPECT_EQ(restore_resolv_conf(nowhere), false);
}

}  // namespace
}  // namespace zolve::platform_linux
