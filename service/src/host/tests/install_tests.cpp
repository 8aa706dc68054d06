// Where install agrees to install, the unit it writes, and the order of its
// steps over the service manager.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fake_service_manager.hpp"
#include "zolve/service/host/install.hpp"
#include "zolve/testing/facility.hpp"

namespace zolve::service::host {
namespace {

namespace fs = std::filesystem;
using testing::FakeServiceManager;

// One row of the lies_inside table. name also serves as the gtest parameter name, so it must be a
// valid identifier.
struct InsideCase {
    std::string name;
    std::string folder;
    std::string program;
    bool inside;
};

class LiesInside : public ::testing::TestWithParam<InsideCase> {};

// The rows show that lies_inside works on the path text and not on the filesystem. A trailing
// slash on the folder is accepted, but the folder itself, "." or ".." components and a change of
// case are all rejected, and "/opt-extra" is not inside "/opt".
TEST_P(LiesInside, ComparesWholePathComponents) {
    EXPECT_EQ(lies_inside(GetParam().folder, GetParam().program), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LiesInside,
    ::testing::Values(InsideCase{"Inside", "/opt", "/opt/zolve/zolve-service", true},
                      InsideCase{"DirectlyInside", "/opt", "/opt/z", true},
                      InsideCase{"FolderTrailingSlash", "/opt/", "/opt/zolve/zolve-service", true},
                      InsideCase{"SiblingWithLongerName", "/opt", "/opt-extra/zolve-service",
                                 false},
                      InsideCase{"TheFolderItself", "/opt", "/opt", false},
                      InsideCase{"FolderWithSlash", "/opt", "/opt/", false},
                      InsideCase{"Outside", "/opt", "/usr/local/bin/zolve-service", false},
                      InsideCase{"DotDotComponent", "/opt", "/opt/../usr/zolve-service", false},
                      InsideCase{"DotComponent", "/opt", "/opt/./zolve-service", false},
                      InsideCase{"CaseKept", "/opt", "/OPT/zolve/zolve-service", false}),
    [](const auto& param_info) { return param_info.param.name; });

// Spaces need the surrounding double quotes, and '%' is doubled because systemd reads a single '%'
// in ExecStart= as the start of a specifier.
TEST(UnitFile, QuotesThePathForSystemd) {
    EXPECT_EQ(quote_exec_path("/opt/Zolve VPN/zolve-service"), "\"/opt/Zolve VPN/zolve-service\"");
    EXPECT_EQ(quote_exec_path("/opt/a%b/zolve-service"), "\"/opt/a%%b/zolve-service\"");
    const std::string unit = unit_file_text("/opt/zolve/zolve-service");
    // Each expected line is matched together with its newline, so a value with anything after it
    // on the same line would not match.
    for (const char* line :
         {"Description=Connects Zolve VPN for the Zolve app, so connecting needs no "
          "administrator prompt.\n",
          "Type=notify\n", "ExecStart=\"/opt/zolve/zolve-service\" run\n", "Restart=on-failure\n",
          "RestartSec=5\n", "StartLimitIntervalSec=0\n", "StateDirectory=zolve\n",
          "StateDirectoryMode=0700\n", "LimitNOFILE=65536\n", "WantedBy=multi-user.target\n"}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    }
    // A burst would count the user's own starts as well.
    EXPECT_EQ(unit.find("StartLimitBurst="), std::string::npos);
}

// systemd itself reads the unit, where it is installed.
TEST(UnitFile, SystemdAnalyzeAcceptsIt) {
    // The shell's "command -v" exits non-zero when systemd-analyze is not on the PATH.
    if (std::system("command -v systemd-analyze >/dev/null") != 0) {
        ZOLVE_MISSING_FACILITY("systemd-analyze");
    }
    // The folder name holds a space and a '%', so verify sees the quoted and escaped ExecStart=
    // form; the pid keeps parallel test processes apart.
    const fs::path folder =
        fs::path(::testing::TempDir()) / ("unit-" + std::to_string(::getpid())) / "Zolve 100%";
    fs::create_directories(folder);
    std::ofstream(folder / "zolve-service") << "#!/bin/sh\n";
    fs::permissions(folder / "zolve-service", fs::perms::owner_all);
    const fs::path unit = folder.parent_path() / "zolve-vpn.service";
    std::ofstream(unit) << unit_file_text(folder / "zolve-service");
    // It warns of a value it cannot use and goes on: any word it says is a fault.
    const std::string command = "systemd-analyze verify '" + unit.native() + "' 2>&1";
    std::string said;
    FILE* output = ::popen(command.c_str(), "r");
    ASSERT_NE(output, nullptr);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, output) != nullptr) {
        said += buffer;
    }
    // pclose returns the command's wait status, which is zero only for a normal exit with code 0.
    EXPECT_EQ(::pclose(output), 0);
    EXPECT_EQ(said, "");
    fs::remove_all(folder.parent_path());
}

// Each test gets a fresh tree under the temp dir with two programs inside opt, a sibling opt-extra
// whose name begins like opt, and a program elsewhere. It also holds a symlink whose own path lies
// inside opt but whose target lies outside it.
class InstallTest : public ::testing::Test {
  protected:
    InstallTest() {
        root_ = fs::path(::testing::TempDir()) / ("install-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        for (const char* file : {"opt/zolve/zolve-service", "opt/other/zolve-service",
                                 "opt-extra/zolve-service", "elsewhere/zolve-service"}) {
            fs::create_directories((root_ / file).parent_path());
            std::ofstream(root_ / file) << "#!/bin/sh\n";
        }
        fs::create_symlink(root_ / "elsewhere/zolve-service", root_ / "opt/zolve/link-out");
    }
    ~InstallTest() override { fs::remove_all(root_); }

    Result<void> install(const fs::path& program) {
        // install_service is given the program path and root_/opt as the allowed folder, and
        // writes its messages to out_.
        return install_service(manager_, {program, root_ / "opt"}, out_);
    }

    fs::path root_;
    FakeServiceManager manager_;
    std::ostringstream out_;
};

TEST_F(InstallTest, RefusalsChangeNothing) {
    // The error names the canonical folder, so the expected text is built with canonical() too.
    const fs::path opt = fs::canonical(root_ / "opt");
    // These are a program outside, a look-alike sibling, the folder itself, a symlink that leads
    // out and a ".." path that leaves the folder. Each is refused with the path as given, before
    // any manager call.
    for (const fs::path& program :
         {root_ / "elsewhere/zolve-service", root_ / "opt-extra/zolve-service", root_ / "opt",
          root_ / "opt/zolve/link-out", root_ / "opt/zolve/../../elsewhere/zolve-service"}) {
        const auto result = install(program);
        ASSERT_FALSE(result) << program;
        EXPECT_EQ(result.error(), "refusing to install " + program.native() +
                                      ": the service must be installed inside " + opt.native());
    }
    EXPECT_TRUE(manager_.calls.empty());
    EXPECT_EQ(out_.str(), "");
}

TEST_F(InstallTest, MissingProgramCannotBeResolved) {
    // A program that does not exist fails canonical resolution, again before the manager is
    // reached.
    const auto result = install(root_ / "opt/zolve/missing");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("cannot resolve " +
                                           (root_ / "opt/zolve/missing").native() + ": "));
    EXPECT_TRUE(manager_.calls.empty());
}

// Installing twice repeats the same five calls in the same order. The second install's unit
// replaces the first and names the canonical path of the second program.
TEST_F(InstallTest, ReachesTheManagerThenWritesTheUnitThenAccountsAndEnablesTwice) {
    ASSERT_TRUE(install(root_ / "opt/zolve/zolve-service"));
    ASSERT_TRUE(install(root_ / "opt/other/zolve-service"));
    const std::vector<std::string> once{"connect", "write_unit", "ensure_accounts", "reload",
                                        "enable"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(manager_.calls, twice);
    EXPECT_EQ(*manager_.unit, unit_file_text(fs::canonical(root_ / "opt/other/zolve-service")));
    EXPECT_EQ(out_.str(), "installed zolve-vpn\ninstalled zolve-vpn\n");
}

TEST_F(InstallTest, WithoutSystemdNothingIsWritten) {
    // A failing connect stops install at once: no unit is written and nothing is printed.
    manager_.failing = {{"connect", "systemd is not running on this machine"}};
    const auto result = install(root_ / "opt/zolve/zolve-service");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "cannot open the service control manager: systemd is not running on this machine");
    EXPECT_EQ(manager_.calls, std::vector<std::string>{"connect"});
    EXPECT_FALSE(manager_.unit);
    EXPECT_EQ(out_.str(), "");
}

// A folder whose path ExecStart= cannot carry is refused before the manager
// is asked anything.
TEST_F(InstallTest, PathsTheUnitCannotCarryAreRefused) {
    // Each folder holds a character that ExecStart= cannot carry, and names is the text the error
    // uses for it. A newline is reported as a control character; left in, it would start an extra
    // unit line.
    const struct {
        const char* folder;
        const char* names;
    } cases[] = {{"opt/a$b", "'$'"},
                 {"opt/a\"b", "'\"'"},
                 {"opt/a\\b", "'\\'"},
                 {"opt/a\nExecStartPre=b", "a control character"}};
    for (const auto& refused : cases) {
        const fs::path program = root_ / refused.folder / "zolve-service";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n";
        const auto result = install(program);
        ASSERT_FALSE(result) << refused.folder;
        // These refusals name the canonical path, unlike the folder refusals, which name the path
        // as given.
        EXPECT_EQ(result.error(), "refusing to install " + fs::canonical(program).native() +
                                      ": systemd cannot start a program whose path holds " +
                                      refused.names);
    }
    EXPECT_TRUE(manager_.calls.empty());
    EXPECT_EQ(out_.str(), "");
    // Spaces and '%' are quoted and escaped, not refused.
    const fs::path spaced = root_ / "opt/Zolve 100%/zolve-service";
    fs::create_directories(spaced.parent_path());
    std::ofstream(spaced) << "#!/bin/sh\n";
    EXPECT_TRUE(install(spaced));
}

TEST_F(InstallTest, FailedStepsNameTheUnit) {
    // The verb in the error follows whether a unit was already present: "create" when there is
    // none, "update" once manager_.unit is set.
    manager_.failing = {{"write_unit", "open failed: Read-only file system"}};
    EXPECT_EQ(install(root_ / "opt/zolve/zolve-service").error(),
              "cannot create zolve-vpn: open failed: Read-only file system");
    manager_.unit = "old";
    EXPECT_EQ(install(root_ / "opt/zolve/zolve-service").error(),
              "cannot update zolve-vpn: open failed: Read-only file system");
    // The failing entry is replaced, so this third install gets past write_unit and stops at
    // enable.
    manager_.failing = {{"enable", "Access denied"}};
    EXPECT_EQ(install(root_ / "opt/zolve/zolve-service").error(),
              "cannot enable zolve-vpn: Access denied");
}

}  // namespace
}  // namespace zolve::service::host
