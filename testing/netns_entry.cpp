#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/testing/netns.hpp"

extern char** environ;

namespace zolve::testing {
namespace {

constexpr const char* kInsideMarker = "ZOLVE_TEST_NETNS";
constexpr const char* kTriedMarker = "ZOLVE_TEST_NETNS_TRIED";
// Without loopback the servers cannot listen: the tests skip then.
constexpr const char* kBringUpLoopback =
    "ip link set lo up || unset ZOLVE_TEST_NETNS; exec \"$0\" \"$@\"";

bool only_lists_tests(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) {
            return true;
        }
    }
    return false;
}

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
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    std::vector<char*> argv = c_args(args);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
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
    int status = 0;
    for (const std::string& name : selected_tests(argc, argv)) {
        std::vector<std::string> command = own_command(argc, argv);
        // A later flag wins over the filter the caller gave.
        command.push_back("--gtest_filter=" + name);
        if (run_program(command) != 0) {
            status = 1;
        }
    }
    return status;
}

}  // namespace

bool in_private_netns() {
    return std::getenv(kInsideMarker) != nullptr;
}

int run_tests_in_netns(int argc, char** argv, NetnsMode mode) {
    if (!only_lists_tests(argc, argv) && std::getenv(kInsideMarker) == nullptr &&
        std::getenv(kTriedMarker) == nullptr) {
        setenv(kTriedMarker, "1", 1);
        if (run_program({"unshare", "-n", "true"}) == 0) {
            setenv(kInsideMarker, "1", 1);
            if (mode == NetnsMode::kEachTest) {
                return run_each_test(argc, argv);
            }
            std::vector<std::string> command = own_command(argc, argv);
            std::vector<char*> args = c_args(command);
            execvp("unshare", args.data());
            unsetenv(kInsideMarker);  // exec failed: run here and skip
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace zolve::testing
