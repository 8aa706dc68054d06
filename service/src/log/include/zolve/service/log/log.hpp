#pragma once

// The service's one process-wide log. Every part of the service writes
// through log_str, log_string and log_fmt. Until setup_service_log has run
// (and in modes that never run it) a log call writes nothing, though a test
// capture still sees it. Lines about failures that do not stop the work begin
// "warning: ".

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolve::service::log {

struct LogSetup {
    std::filesystem::path folder;  // the program folder
    bool echo = false;             // console mode: every line also to standard error
};

// Sets the log up once; false (and nothing changes) on every later call.
bool setup_service_log(LogSetup setup);

// Writes one line; never fails and never throws.
void write_log_line(std::string_view message);

inline void log_str(std::string_view message) {
    write_log_line(message);
}
inline void log_string(std::string message) {
    write_log_line(message);
}

template <typename... Args>
void log_fmt(fmt::format_string<Args...> format, Args&&... args) {
    write_log_line(fmt::format(format, std::forward<Args>(args)...));
}

// A failure that does not stop the work: the line begins "warning: ".
template <typename... Args>
void log_warning(fmt::format_string<Args...> format, Args&&... args) {
    write_log_line("warning: " + fmt::format(format, std::forward<Args>(args)...));
}

// For tests: while alive, records every message given to the log (as given,
// before escaping and without timestamp), whether or not the log is set up.
// One capture at a time.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view message) const;
    std::size_t count(std::string_view message) const;
    void clear();
};

}  // namespace zolve::service::log
