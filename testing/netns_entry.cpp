/*
 * Wraps a GoogleTest binary so its tests run in a new network namespace. The binary re-runs itself
 * through unshare -n and a shell that brings loopback up. For the whole binary, the process execs
 * into that command. For each test, it lists the selected tests and runs each one as a separate
 * child. Two environment markers stop the re-run from repeating and tell the tests whether they
 * are inside.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/testing/netns.hpp"

extern char** environ;

namespace zolve::testing {
namespace {

// Set in the environment that the namespaced run inherits; in_private_netns() reads it.
constexpr const char* kInsideMarker = "ZOLVE_TEST_NETNS";
// Set before any attempt so the re-run process, which inherits it, runs its tests instead of
// trying again.
constexpr const char* kTriedMarker = "ZOLVE_TEST_NETNS_TRIED";
// Without loopback the servers cannot listen: the tests skip then, or fail
// where facilities are required (ZOLVE_REQUIRE_NETNS).
constexpr const char* kBringUpLoopback =
    "ip link set lo up || unset ZOLVE_TEST_NETNS; exec \"$0\" \"$@\"";

// A listing runs in place. This also keeps the --gtest_list_tests child that selected_tests()
// starts from re-running itself.
bool only_lists_tests(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) {
            return true;
        }
    }
    return false;
}

// The pointers point into the strings of `args`, so `args` must outlive the result and stay
// unchanged. The trailing null ends the list, as exec and spawn expect.
std::vector<char*> c_args(std::vector<std::string>& args) {
    std::vector<char*> pointers;
    for (std::string& arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Exit status of the program, or -1 when it could not run or was killed.
// With `output`, its standard output is collected there.
int run_program(std::vector<std::string> args, std::string* output = nullptr) {
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        if (pipe(fds) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        // In the child, stdout becomes the pipe's write end and the unused read end is closed.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    std::vector<char*> argv = c_args(args);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        // The parent drops its write end so that read() sees end of file once the child closes its
        // output. The loop then reads until that end of file, retrying when a read is interrupted.
        close(fds[1]);
        char chunk[4096];
        ssize_t got = 0;
        while (spawned == 0 &&
               ((got = read(fds[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))) {
            if (got > 0) {
                output->append(chunk, static_cast<std::size_t>(got));
            }
        }
        close(fds[0]);
    }
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The shell gets the binary's argv[0] as $0 and the rest as $@, so the script's exec replaces the
// shell with the binary and the same arguments.
std::vector<std::string> own_command(int argc, char** argv) {
    std::vector<std::string> command{"unshare", "-n", "--", "/bin/sh", "-c", kBringUpLoopback};
    for (int i = 0; i < argc; ++i) {
        command.emplace_back(argv[i]);
    }
    return command;
}

// "Suite.Name" of each test the arguments select, from --gtest_list_tests:
// suite lines end with '.', test lines are indented; either may carry a
// "  # GetParam() = ..." note.
std::vector<std::string> selected_tests(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    args.emplace_back("--gtest_list_tests");
    std::string listing;
    if (run_program(args, &listing) != 0) {
        return {};
    }
    std::vector<std::string> names;
    std::string suite;
    std::string_view rest = listing;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const bool indented = line.starts_with(' ');
        // An all-space line has no non-space character: the clamp then gives an empty line, which
        // is skipped. For "Suite." followed by "  Name  # GetParam() = 1", the result is
        // "Suite.Name".
        line = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        line = line.substr(0, line.find(' '));
        if (line.empty()) {
            continue;
        }
        if (indented) {
            names.push_back(suite + std::string(line));
        } else {
            suite = line;
        }
    }
    return names;
}

int run_each_test(int argc, char** argv) {
    const std::vector<std::string> names = selected_tests(argc, argv);
    // A filter that matches nothing (a renamed test) must not pass unseen.
    if (names.empty()) {
        std::fprintf(stderr, "no test is selected: nothing to run in a namespace\n");
        return 1;
    }
    int status = 0;
    for (const std::string& name : names) {
        std::vector<std::string> command = own_command(argc, argv);
        // A later flag wins over the filter the caller gave.
        command.push_back("--gtest_filter=" + name);
        // A failing test does not stop the rest; the status stays 1 once any run fails or cannot
        // start.
        if (run_program(command) != 0) {
            status = 1;
        }
    }
    return status;
}

// Where facilities are required the tests do not run outside a namespace.
int fail_without_netns(const char* why) {
    std::fprintf(stderr, "missing facility: a private network namespace (%s; %s=1)\n", why,
                 kRequireFacilitiesVariable);
    return 1;
}

}  // namespace

bool in_private_netns() {
    return std::getenv(kInsideMarker) != nullptr;
}

int run_tests_in_netns(int argc, char** argv, NetnsMode mode) {
    if (!only_lists_tests(argc, argv) && std::getenv(kInsideMarker) == nullptr &&
        std::getenv(kTriedMarker) == nullptr) {
        setenv(kTriedMarker, "1", 1);
        // Probes whether unshare -n is permitted before the process commits to re-running. When it
        // is not permitted and facilities are not required, the tests run here without the marker
        // and skip themselves.
        if (run_program({"unshare", "-n", "true"}) != 0) {
            if (facilities_required()) {
                return fail_without_netns("unshare -n is not permitted here");
            }
        } else {
            setenv(kInsideMarker, "1", 1);
            if (mode == NetnsMode::kEachTest) {
                return run_each_test(argc, argv);
            }
            std::vector<std::string> command = own_command(argc, argv);
            std::vector<char*> args = c_args(command);
            // execvp returns only when it fails.
            execvp("unshare", args.data());
            if (facilities_required()) {
                return fail_without_netns("unshare cannot be run");
            }
            unsetenv(kInsideMarker);  // exec failed: run here and skip
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace zolve::testing
