/*
 * Exercises the updates folder and the installer launch against real files. The first two tests
 * show that opening the folder creates it with owner-only permissions, tightens it again if it was
 * loosened, and refuses a symlink or another user's folder; they also show that cleanup removes
 * only aged directories with the update prefix and follows no link. The other tests show that
 * launch_installer writes the package into a freshly named subfolder, reads it back, compares it
 * with the verified bytes, and hands the read-back descriptor to a starter. Each test works inside
 * its own mkdtemp scratch directory, which TearDown deletes.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "minisign_fixture.hpp"
#include "zolve/update/launch_installer.hpp"
#include "zolve/update/update_folder.hpp"

namespace zolve::update {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::MatchesRegex;
using testing::read_file;
using ::testing::StartsWith;
using testing::write_file;

class UpdateFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array.
        // Only the scratch directory exists after this; cache/updates is left for
        // UpdatesFolder::open or launch_installer to create.
        char pattern[] = "/tmp/zolve-update-folder-test-XXXXXX";
        scratch_ = mkdtemp(pattern);
        updates_ = scratch_ / "cache" / "updates";
    }
    // remove_all also takes whatever the tests left behind, including links and the restored
    // updates folder.
    void TearDown() override { fs::remove_all(scratch_); }

    // Sets the entry's modification time `hours` into the past, not following a link.
    static void age(const fs::path& path, int hours) {
        // Both the access time and the modification time are set. AT_SYMLINK_NOFOLLOW ages a link
        // itself rather than its target, which the cleanup test needs for its linked entry. For
        // example, 25 hours is 90000 seconds before now.
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = time(nullptr) - hours * 3600;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    fs::path scratch_;
    fs::path updates_;
};

// The folder did not exist before this call, so a successful open also creates it with mode 0700.
TEST_F(UpdateFolderTest, IsPrivateAndOurs) {
    auto opened = UpdatesFolder::open(updates_);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(fs::status(updates_).permissions(), fs::perms::owner_all);

    chmod(updates_.c_str(), 0755);
    ASSERT_TRUE(UpdatesFolder::open(updates_));
    EXPECT_EQ(fs::status(updates_).permissions(), fs::perms::owner_all) << "made private again";

    const fs::path elsewhere = scratch_ / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path linked = scratch_ / "linked";
    fs::create_directory_symlink(elsewhere, linked);
    EXPECT_FALSE(UpdatesFolder::open(linked)) << "a link in place of the folder";

    // Only root can chown to another uid, so the ownership refusal is checked only when running as
    // root.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(elsewhere.c_str(), 65534, 65534), 0);
        auto foreign = UpdatesFolder::open(elsewhere);
        ASSERT_FALSE(foreign);
        EXPECT_THAT(foreign.error(), EndsWith("belongs to another user"));
    }
}

// Ages 25 and 23 hours bracket the cleanup cutoff. Of the five aged entries, only real directories
// whose names carry the update prefix are removed. A regular file, a link with the prefix, and an
// unprefixed directory survive. The links inside the removed folder must go as links, leaving
// their targets alone.
TEST_F(UpdateFolderTest, CleanUpRemovesOnlyOldUpdateFoldersAndFollowsNoLink) {
    auto folder = UpdatesFolder::open(updates_);
    ASSERT_TRUE(folder) << folder.error();
    const fs::path outside = scratch_ / "outside";
    fs::create_directories(outside / "inner");
    write_file(outside / "keep.txt", "keep");

    const fs::path old_folder = updates_ / "zolve-update-00000000000000aa";
    fs::create_directories(old_folder / "nested");
    write_file(old_folder / "nested" / "Zolve-1.7.0-amd64.deb", "old");
    fs::create_symlink(outside / "keep.txt", old_folder / "link-to-outside-file");
    fs::create_directory_symlink(outside, old_folder / "link-to-outside-folder");
    // The bare prefix "zolve-update-" is 13 characters, and it still counts as an update folder.
    const fs::path shortest = updates_ / "zolve-update-";
    fs::create_directory(shortest);
    const fs::path young = updates_ / "zolve-update-00000000000000bb";
    fs::create_directory(young);
    const fs::path file = updates_ / "zolve-update-00000000000000cc";
    write_file(file, "a file with the prefix");
    const fs::path link = updates_ / "zolve-update-00000000000000dd";
    fs::create_directory_symlink(outside, link);
    const fs::path other = updates_ / "other-old-folder";
    fs::create_directory(other);
    for (const fs::path& path : {old_folder, shortest, file, link, other}) {
        age(path, 25);
    }
    age(young, 23);

    folder->remove_old_update_folders();

    // symlink_status is used so that a leftover entry is seen even if it were a dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(old_folder))) << "25 hours old";
    EXPECT_FALSE(fs::exists(fs::symlink_status(shortest))) << "13 bytes is long enough";
    EXPECT_TRUE(fs::exists(young)) << "23 hours old";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep") << "the link's target is untouched";
    EXPECT_TRUE(fs::is_directory(outside / "inner"));
}

// What the privileged step was handed.
struct Handed {
    int calls = 0;
    std::string version;
    std::string signature;
    std::string input;
};

// Captures handed by reference, so the Handed must outlive the returned starter. The hook runs
// after the version and signature are recorded but before the descriptor is read, so a test can
// tamper with the file's path in that gap. Reading stops when read returns 0 or -1.
PackageStarter recording_starter(Handed& handed, std::function<void()> before_reading = {}) {
    return [&handed, before_reading](const PackageStart& start) -> Result<void> {
        ++handed.calls;
        handed.version = start.version;
        handed.signature = start.signature;
        if (before_reading) {
            before_reading();
        }
        char buffer[65536];
        ssize_t got = 0;
        while ((got = read(start.package_fd, buffer, sizeof buffer)) > 0) {
            handed.input.append(buffer, static_cast<std::size_t>(got));
        }
        return ok();
    };
}

TEST_F(UpdateFolderTest, LaunchHandsOverTheReadBackDescriptor) {
    // 3*1024*1024+17 = 3145745 bytes. That takes 48 full 64 KiB reads plus a final 17-byte read,
    // so the read loop's appending across chunks is exercised.
    const std::string bytes(3 * 1024 * 1024 + 17, 'p');
    Handed handed;
    fs::path written;
    // The fixed draw 0xabc shows up as the folder name zolve-update-0000000000000abc, the draw
    // written as 16 hex digits.
    LaunchOptions options{updates_, {}, [] { return std::uint64_t{0xabc}; }, {}};
    // The path is pointed elsewhere once the package is read back: what is
    // handed over is still what was verified.
    options.starter = recording_starter(handed, [&] {
        for (const auto& entry :
             fs::directory_iterator(updates_ / "zolve-update-0000000000000abc")) {
            written = entry.path();
        }
        // Moving the file and writing "replaced" at its old name changes only the name. The
        // starter reads through the descriptor that launch_installer already opened, so it must
        // still see the original bytes.
        fs::rename(written, written.string() + ".moved");
        write_file(written, "replaced");
    });
    auto launched = launch_installer(options, "1.7.0", "c2ln", bytes);
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(handed.calls, 1);
    EXPECT_EQ(handed.version, "1.7.0");
    EXPECT_EQ(handed.signature, "c2ln");
    EXPECT_TRUE(handed.input == bytes) << "the handed input differs from the verified bytes";
    EXPECT_EQ(written, updates_ / "zolve-update-0000000000000abc" / "Zolve-1.7.0-amd64.deb");
    // The per-update subfolder is owner-only, like the updates folder itself.
    EXPECT_EQ(fs::status(written.parent_path()).permissions(), fs::perms::owner_all);
}

TEST_F(UpdateFolderTest, LaunchRefusalsNameTheirCause) {
    ASSERT_TRUE(UpdatesFolder::open(updates_));
    fs::create_directory(updates_ / "zolve-update-0000000000000001");
    fs::create_directory(updates_ / "zolve-update-0000000000000002");

    // Collisions: a taken name is drawn again; eight taken names end it.
    Handed handed;
    // Draws 1 and 2 name the folders created above, so a third draw is needed. next ending at 3
    // proves each collision caused exactly one redraw.
    std::vector<std::uint64_t> draws = {1, 2, 3};
    std::size_t next = 0;
    LaunchOptions options{updates_, recording_starter(handed), [&] { return draws[next++]; }, {}};
    ASSERT_TRUE(launch_installer(options, "1.7.0", "s", "bytes"));
    EXPECT_EQ(next, 3u);
    EXPECT_TRUE(fs::exists(updates_ / "zolve-update-0000000000000003" / "Zolve-1.7.0-amd64.deb"));

    int attempts = 0;
    // Every draw returns the taken name 1, so the launch gives up after exactly 8 attempts.
    options.random = [&] {
        ++attempts;
        return std::uint64_t{1};
    };
    auto crowded = launch_installer(options, "1.7.0", "s", "bytes");
    ASSERT_FALSE(crowded);
    EXPECT_EQ(crowded.error(), "could not find an unused update folder name");
    EXPECT_EQ(attempts, 8);

    // The file changed between the write and the read-back.
    std::uint64_t number = 10;
    options.random = [&] {
        return number++;
    };
    options.before_read_back = [](const fs::path& package) {
        write_file(package, "bytez");
    };
    auto changed = launch_installer(options, "1.7.0", "s", "bytes");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(),
              (updates_ / "zolve-update-000000000000000a" / "Zolve-1.7.0-amd64.deb").string() +
                  " does not hold the verified bytes");
    options.before_read_back = [](const fs::path& package) {
        write_file(package, "bytes+");
    };
    EXPECT_FALSE(launch_installer(options, "1.7.0", "s", "bytes")) << "a longer file";
    // The single call is the successful launch from the collision case; neither refusal reached
    // the starter.
    EXPECT_EQ(handed.calls, 1) << "nothing handed over after a refusal";

    options.before_read_back = {};
    // Owner read and execute without write makes subfolder creation fail. Root ignores mode bits,
    // so that check runs only for other users, and full permissions are restored so TearDown can
    // delete the tree.
    fs::permissions(updates_, fs::perms::owner_read | fs::perms::owner_exec);
    if (geteuid() != 0) {
        auto unwritable = launch_installer(options, "1.7.0", "s", "bytes");
        ASSERT_FALSE(unwritable);
        EXPECT_THAT(unwritable.error(), StartsWith("could not create " + updates_.string()));
    }
    fs::permissions(updates_, fs::perms::owner_all);
}

TEST_F(UpdateFolderTest, PkexecGetsTheHelperTheVersionAndTheVerifiedBytes) {
    // Replaces the package files before it reads its standard input.
    const fs::path stand_in = ZOLVE_PKEXEC_STAND_IN;
    const fs::path record = scratch_ / "record";
    // The launched program finds the updates folder and the record path through these variables;
    // the record gets a .args file with one argument per line and a .input file with what it read
    // on standard input.
    setenv("ZOLVE_TEST_UPDATES", updates_.c_str(), 1);
    setenv("ZOLVE_TEST_RECORD", record.c_str(), 1);
    const std::string bytes = "verified package \x00\x01 bytes" + std::string(200000, 'z');

    LaunchOptions options{
        updates_, pkexec_starter(stand_in, "/opt/zolve/zolve-update-install"), {}, {}};
    auto launched = launch_installer(options, "1.7.0-rc.1", "c2lnbmF0dXJl", bytes);
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(read_file(record.string() + ".args"),
              "/opt/zolve/zolve-update-install\n1.7.0-rc.1\nc2lnbmF0dXJl\n");
    EXPECT_TRUE(read_file(record.string() + ".input") == bytes);

    // The launched program exits with this code, and the launch must report it in the refusal
    // message. It is unset straight away so later launches exit normally.
    setenv("ZOLVE_TEST_EXIT", "126", 1);
    auto dismissed = launch_installer(options, "1.7.0", "s", bytes);
    unsetenv("ZOLVE_TEST_EXIT");
    ASSERT_FALSE(dismissed);
    EXPECT_EQ(dismissed.error(), "the installer did not start (code 126)");

    // Points the starter at a program path that does not exist, so spawning itself fails.
    LaunchOptions missing{updates_, pkexec_starter(scratch_ / "no-pkexec", "/h"), {}, {}};
    auto absent = launch_installer(missing, "1.7.0", "s", bytes);
    ASSERT_FALSE(absent);
    EXPECT_THAT(absent.error(), StartsWith("could not run "));
}

}  // namespace
}  // namespace zolve::update
