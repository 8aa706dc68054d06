/*
 * Tests install_update_package, the helper that checks a package read from a descriptor and passes
 * it to an install command. A suite-wide fixture builds one real .deb with dpkg-deb and one
 * minisign key pair in a temporary folder. Each test gets its own tools folder named after the
 * test, holding two shell scripts that the helper is given as its dpkg-query and its install
 * command. The scripts read the installed version from a file and leave records of the install
 * call, and the tests check those records, or that none were made.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "minisign_fixture.hpp"
#include "zolve/update/install_helper.hpp"
#include "zolve/update/manifest.hpp"

namespace zolve::update {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::SigningKey;
using ::testing::StartsWith;
using testing::write_file;

// dpkg-query answers with the version in the file "installed" (exit 1 when
// it is absent); the install command records its arguments, its umask and a
// copy of the package it was given.
constexpr const char* kDpkgQueryStandIn = R"sh(#!/bin/sh
here="$(dirname "$0")"
[ -f "$here/installed" ] || exit 1
cat "$here/installed"
)sh";
// The loop leaves the last argument in last, which is taken as the package path. The script writes
// one argument per line to install.args and its umask to install.umask, copies the package, and
// exits with the number in install.exit, or 0 when that file is absent.
constexpr const char* kInstallStandIn = R"sh(#!/bin/sh
here="$(dirname "$0")"
for last;
do :; done
printf '%s\n' "$@" > "$here/install.args"
umask > "$here/install.umask"
cp "$last" "$here/install.package"
exit "$(cat "$here/install.exit" 2>/dev/null || echo 0)"
)sh";

class InstallHelperTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zolve-install-helper-test-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern must be a writable array.
        dir_ = mkdtemp(pattern);
        key_ = new SigningKey(dir_ / "keys", "maker");
        const fs::path root = dir_ / "package-root";
        fs::create_directories(root / "DEBIAN");
        fs::create_directories(root / "opt" / "zolve");
        write_file(root / "DEBIAN" / "control",
                   "Package: zolve\nVersion: 1.7.0\nArchitecture: amd64\n"
                   "Maintainer: Zolve <dev@zolvevpn.invalid>\nDescription: Zolve VPN\n");
        write_file(root / "opt" / "zolve" / "README", "the new version\n");
        const std::string command = "dpkg-deb --root-owner-group -b '" + root.string() + "' '" +
                                    (dir_ / "zolve.deb").string() + "' >/dev/null 2>&1";
        // A failed build is recorded here rather than asserted. SetUp asserts it for each test, so
        // no test reaches the null package_.
        deb_built_ = std::system(command.c_str()) == 0;
        if (deb_built_) {
            package_ = new std::string(read_file(dir_ / "zolve.deb"));
        }
    }
    static void TearDownTestSuite() {
        delete key_;
        delete package_;
        fs::remove_all(dir_);
    }

    void SetUp() override {
        ASSERT_TRUE(key_->ok()) << "minisign -G failed";
        ASSERT_TRUE(deb_built_) << "dpkg-deb -b failed";
        // Per-test folders keep one test's installed or install.args file from reaching another
        // test.
        tools_ = dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(tools_);
        for (const auto& [name, text] :
             {std::pair{"dpkg-query", kDpkgQueryStandIn}, std::pair{"install", kInstallStandIn}}) {
            write_file(tools_ / name, text);
            // owner_all makes the scripts executable by this user.
            fs::permissions(tools_ / name, fs::perms::owner_all);
        }
        options_.public_key = key_->key_text();
        options_.work_folder = tools_ / "work";
        options_.dpkg_query = tools_ / "dpkg-query";
        // The first element is the program to run. The recorded arguments show the helper
        // appending the package path after install and -y.
        options_.install_command = {(tools_ / "install").string(), "install", "-y"};
    }

    // Runs the helper with `input` on its standard input.
    Result<void> run(const std::string& version, const std::string& signature,
                     const std::string& input) {
        const fs::path input_file = tools_ / "input";
        write_file(input_file, input);
        // The helper reads the package from this descriptor, which is closed here once the helper
        // returns.
        const int fd = open(input_file.c_str(), O_RDONLY | O_CLOEXEC);
        auto outcome = install_update_package(options_, version, signature, fd);
        close(fd);
        return outcome;
    }

    static inline fs::path dir_;
    static inline SigningKey* key_ = nullptr;
    static inline bool deb_built_ = false;
    static inline std::string* package_ = nullptr;
    fs::path tools_;
    InstallHelperOptions options_;
};

TEST_F(InstallHelperTest, InstallsItsOwnCopyOfAVerifiedNewerPackage) {
    // Installed versions in dpkg's forms all count as older than 1.7.0: one with an epoch, one
    // with a revision, and a pre-release of 1.7.0 itself.
    for (const char* installed : {"1.6.1", "1:1.6.1-2", "1.7.0-rc.1"}) {
        SCOPED_TRACE(installed);
        write_file(tools_ / "installed", installed);
        fs::remove(tools_ / "install.args");
        // Started by the desktop program, whose umask is 077.
        const mode_t before = ::umask(077);
        auto done = run("1.7.0", key_->sign(*package_, signed_package_name("1.7.0")), *package_);
        ::umask(before);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(read_file(tools_ / "install.umask"), "0022\n");
        const std::string args = read_file(tools_ / "install.args");
        // The install command gets the helper's own copy of the package, under work/package-… and
        // named by package_file_name, not the input it was given.
        EXPECT_THAT(args, StartsWith("install\n-y\n" + (tools_ / "work").string() + "/package-"));
        EXPECT_THAT(args, ::testing::EndsWith("/Zolve-1.7.0-amd64.deb\n"));
        EXPECT_TRUE(read_file(tools_ / "install.package") == *package_);
        // The copy is removed after the install, and the work folder itself is left with mode
        // 0700.
        EXPECT_TRUE(fs::is_empty(tools_ / "work")) << "the copy is removed afterwards";
        EXPECT_EQ(fs::status(tools_ / "work").permissions(), fs::perms::owner_all);
    }
}

TEST_F(InstallHelperTest, RefusesWhatIsUnsignedMisnamedOrNotNewer) {
    const std::string good = key_->sign(*package_, signed_package_name("1.7.0"));
    std::string flipped = *package_;
    // XOR 0x20 changes one bit of the middle byte, so the size stays the same but the signature no
    // longer matches.
    flipped[flipped.size() / 2] ^= 0x20;
    struct Case {
        const char* label;
        const char* installed;  // null: not installed
        std::string version;
        std::string signature;
        std::string input;
        std::size_t limit;
        std::string error;  // the start of the message
    };
    const std::size_t size = package_->size();
    const Case cases[] = {
        {"not a standard version", "1.6.1", "v1.7.0", good, *package_, kHelperPackageLimit,
         "v1.7.0 is not a version"},
        {"a path for a version", "1.6.1", "1.7.0/../x", good, *package_, kHelperPackageLimit,
         "1.7.0/../x is not a version"},
        {"unsigned", "1.6.1", "1.7.0", "", *package_, kHelperPackageLimit,
         "the update signature is invalid: "},
        {"a byte flipped", "1.6.1", "1.7.0", good, flipped, kHelperPackageLimit,
         "the installer's signature does not match: "},
        {"signed as 1.7.0, offered as 1.7.1", "1.6.1", "1.7.1", good, *package_,
         kHelperPackageLimit,
         "the installer was signed as Zolve_1.7.0_amd64.deb, not Zolve_1.7.1_amd64.deb"},
        {"the installed version", "1.7.0", "1.7.0", good, *package_, kHelperPackageLimit,
         "1.7.0 is not newer than the installed 1.7.0"},
        {"a newer one installed", "1.8.0-1", "1.7.0", good, *package_, kHelperPackageLimit,
         "1.7.0 is not newer than the installed 1.8.0"},
        {"the installed version with a Debian revision", "1.6.1-1", "1.6.1",
         key_->sign(*package_, signed_package_name("1.6.1")), *package_, kHelperPackageLimit,
         "1.6.1 is not newer than the installed 1.6.1"},
        {"not installed", nullptr, "1.7.0", good, *package_, kHelperPackageLimit,
         "the package zolve is not installed"},
        {"one byte over the limit", "1.6.1", "1.7.0", good, *package_, size - 1,
         "the package is larger than the " + std::to_string(size - 1) + " byte limit"},
    };
    // Each case starts with no installed file unless it names one, and the limit is set per case.
    // install.args must never appear, because every refusal has to come before the install
    // command.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(tools_ / "installed");
        if (c.installed != nullptr) {
            write_file(tools_ / "installed", c.installed);
        }
        options_.limit = c.limit;
        auto refused = run(c.version, c.signature, c.input);
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error(), StartsWith(c.error));
        EXPECT_FALSE(fs::exists(tools_ / "install.args")) << "nothing was installed";
    }
    // A limit equal to the package size is accepted, so the limit is inclusive; the case above
    // with size - 1 is refused.
    options_.limit = size;
    write_file(tools_ / "installed", "1.6.1");
    EXPECT_TRUE(run("1.7.0", good, *package_)) << "exactly at the limit";

    // A non-zero exit from the install command becomes a failure naming the program and its exit
    // code.
    write_file(tools_ / "install.exit", "100");
    auto failed = run("1.7.0", good, *package_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), (tools_ / "install").string() + " failed (code 100)");
}

}  // namespace
}  // namespace zolve::update
