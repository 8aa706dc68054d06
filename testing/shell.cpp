/*
 * Runs test shell commands through /bin/sh, discarding or collecting their output.
 */
#include "zolve/testing/shell.hpp"

#include <cstdio>
#include <cstdlib>

namespace zolve::testing {

bool sh(const std::string& command) {
    // Both stdout and stderr are discarded, and only a zero exit status counts as success.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string output_of(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // Lines longer than the buffer arrive in pieces, and each piece is appended. The command's
        // exit status is not checked, and the text is empty when popen fails.
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            text += buffer;
        }
        ::pclose(pipe);
    }
    return text;
}

}  // namespace zolve::testing
