#pragma once

// The threads of the calling process, as the kernel counts them (-1 when the
// count cannot be read).

#include <fstream>
#include <string>

namespace zolve::testing {

inline int process_threads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) {
            return std::stoi(line.substr(8));
        }
    }
    return -1;
}

}  // namespace zolve::testing
