/*
 * Writes each log line with its newline to standard error in one write call, ignoring failure.
 */
#include "zolve/tunnel_stand_in/log.hpp"

#include <unistd.h>

#include <string>

namespace zolve::tunnel_stand_in {

void write_log_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace zolve::tunnel_stand_in
