/*
 * Checks which pid files PidFileServiceIdentity::query() accepts. Each case writes the pid file
 * with the given content and mode into a fresh temporary folder, or leaves it out. It then queries
 * with the effective uid as owner and compares the result with the expected state, or expects an
 * error when none is given. A last query passes a different owner uid and must fail.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "zolve/vpn/service_identity.hpp"

namespace zolve::vpn {
namespace {

struct PidFileCase {
    std::string name;
    std::optional<std::string> content;  // no file when absent
    mode_t mode = 0644;
    std::optional<ServiceState> expected;  // an error when absent
};

TEST(PidFileServiceIdentity, TrustsOnlyAFileOfTheOwnerNamingALiveProcess) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    // 4294967296 is one past the largest uint32 value, so it must be rejected rather than wrap
    // around to 0.
    const std::vector<PidFileCase> cases{
        {"missing", std::nullopt, 0644, ServiceState::NotRunning()},
        {"this process", std::to_string(self) + "\n", 0644, ServiceState::Running(self)},
        {"no such process", "2147483647\n", 0644, ServiceState::NotRunning()},
        {"pid zero", "0", 0644, ServiceState::Running(0)},
        {"not a number", "12ab\n", 0644, std::nullopt},
        {"empty", "", 0644, std::nullopt},
        {"out of range", "4294967296", 0644, std::nullopt},
        {"writable by others", std::to_string(self), 0666, std::nullopt},
    };
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/zolve-pidfile-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto path = folder / "zolve-service.pid";
        // Clears the previous case's file so the "missing" case finds none and no content carries
        // over.
        std::filesystem::remove(path);
        if (test.content) {
            // The temporary stream is closed at the end of this statement, so the content is on
            // disk before chmod and the query.
            std::ofstream(path) << *test.content;
            ::chmod(path.c_str(), test.mode);
        }
        const auto state = PidFileServiceIdentity(path, ::geteuid()).query();
        if (test.expected) {
            ASSERT_TRUE(state.has_value()) << state.error();
            EXPECT_EQ(*state, *test.expected);
        } else {
            EXPECT_FALSE(state.has_value());
        }
    }
    // Reuses the file the last case left and gives an owner uid that is not the effective one.
    EXPECT_FALSE(
        PidFileServiceIdentity(folder / "zolve-service.pid", ::geteuid() + 1).query().has_value());
    std::filesystem::remove_all(folder);
}

TEST(ServiceState, TextForm) {
    EXPECT_EQ(to_string(ServiceState::Running(42)), "Running { pid: 42 }");
    EXPECT_EQ(to_string(ServiceState::NotRunning()), "NotRunning");
}

}  // namespace
}  // namespace zolve::vpn
