// The mode word and the exit codes of the entry.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "zolve/service/host/entry.hpp"

namespace zolve::service::host {
namespace {

// One row of the parse_mode table; mode is nullopt where no mode should be found.
struct ModeCase {
    std::string name;
    std::vector<std::string_view> arguments;
    std::optional<Mode> mode;
};

class ModeTable : public ::testing::TestWithParam<ModeCase> {};

// Only the second word counts, compared byte for byte. A capital letter or a trailing space gives
// nullopt, as do an empty list and a list holding just the program name.
TEST_P(ModeTable, ComparesTheSecondWordExactly) {
    EXPECT_EQ(parse_mode(GetParam().arguments), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ModeTable,
    ::testing::Values(ModeCase{"Install", {"zolve-service", "install"}, Mode::install},
                      ModeCase{"Uninstall", {"zolve-service", "uninstall"}, Mode::uninstall},
                      ModeCase{"Run", {"zolve-service", "run"}, Mode::run},
                      ModeCase{"Console", {"zolve-service", "console"}, Mode::console},
                      ModeCase{"LaterWordsIgnored", {"zolve-service", "run", "extra"}, Mode::run},
                      ModeCase{"CapitalLetter", {"zolve-service", "Install"}, std::nullopt},
                      ModeCase{"NoWord", {"zolve-service"}, std::nullopt},
                      ModeCase{"Nothing", {}, std::nullopt},
                      ModeCase{"UnknownWord", {"zolve-service", "start"}, std::nullopt},
                      ModeCase{"TrailingSpace", {"zolve-service", "run "}, std::nullopt}),
    [](const auto& param_info) { return param_info.param.name; });

// The exit code is 0 when a mode's action succeeds and 1 when it fails, with the error printed
// after the program name. An unknown word gives 2 with the usage line.
TEST(ServiceEntry, ExitCodesAndWhatGoesToStandardError) {
    std::vector<std::string> ran;
    ModeActions modes;
    modes.install = [&] {
        ran.push_back("install");
        return Result<void>(ok());
    };
    modes.uninstall = [&] {
        return Result<void>(fail("cannot open zolve-vpn: not loaded"));
    };
    modes.run = [&] {
        return Result<void>(ok());
    };
    modes.console = [&] {
        return Result<void>(ok());
    };

    std::ostringstream err;
    const std::vector<std::string_view> install{"zolve-service", "install"};
    EXPECT_EQ(service_entry(install, modes, err), 0);
    EXPECT_EQ(err.str(), "");

    const std::vector<std::string_view> uninstall{"zolve-service", "uninstall"};
    // err is not cleared after the install, so this also shows that the successful install wrote
    // nothing.
    EXPECT_EQ(service_entry(uninstall, modes, err), 1);
    EXPECT_EQ(err.str(), "zolve-service: cannot open zolve-vpn: not loaded\n");

    err.str("");
    // "Console" differs only in case, which the exact comparison rejects, so no action runs.
    const std::vector<std::string_view> unknown{"zolve-service", "Console"};
    EXPECT_EQ(service_entry(unknown, modes, err), 2);
    EXPECT_EQ(err.str(), "usage: zolve-service <install|uninstall|run|console>\n");
    // Only install records itself, so this shows that the unknown word reached no action.
    EXPECT_EQ(ran, std::vector<std::string>{"install"});
}

// A failure to locate the program gets a prefix, and a bare file name with no folder part is an
// error of its own.
TEST(ProgramFolder, IsTheFolderOfTheProgramFile) {
    EXPECT_EQ(program_folder_of(std::filesystem::path("/opt/zolve/zolve-service")).value(),
              "/opt/zolve");
    EXPECT_EQ(
        program_folder_of(Result<std::filesystem::path>(fail("readlink failed: EACCES"))).error(),
        "cannot locate the service: readlink failed: EACCES");
    EXPECT_EQ(program_folder_of(std::filesystem::path("zolve-service")).error(),
              "zolve-service has no parent directory");
}

}  // namespace
}  // namespace zolve::service::host
