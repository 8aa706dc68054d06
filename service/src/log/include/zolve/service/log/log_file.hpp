#pragma once

// The log file with its one rotated copy: appends whole lines, rotates once
// the file has reached the rotation size, and reopens after a failure.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"

namespace zolve::service::log {

inline constexpr std::size_t kRotationSize = 1'048'576;
inline constexpr std::string_view kLogFileName = "service.log";
inline constexpr std::string_view kRotatedSuffix = ".1";

class LogFile {
  public:
    // Diagnostics about the file itself ("zolve-service: cannot write ...").
    using Report = std::function<void(std::string_view)>;

    // `report` defaults to standard error.
    explicit LogFile(std::filesystem::path folder, std::size_t rotation_size = kRotationSize,
                     Report report = {});
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends one finished line. Never fails towards the caller: a failure is
    // reported, the line is lost and the next line opens the file afresh.
    void append(std::string_view line);

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& rotated_path() const { return rotated_path_; }

  private:
    Result<void> open_locked();
    void close_locked();
    // Renames the full file away and opens a new one. A failed rename keeps
    // the current file: the line still goes there and the next line
    // tries again.
    Result<void> rotate_locked();
    Result<void> write_all_locked(std::string_view line);
    void report_failure_locked(std::string_view error);

    const std::filesystem::path path_;
    const std::filesystem::path rotated_path_;
    const std::size_t rotation_size_;
    Report report_;

    std::mutex mutex_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool rotation_failing_ = false;
};

// Opens or creates `path` for appending with mode 0600, owned by this
// process's user (an older file with wider permissions is narrowed); gives
// the descriptor and the file's length.
struct OpenedLog {
    int fd = -1;
    std::uint64_t size = 0;
};
Result<OpenedLog> open_log_file(const std::filesystem::path& path);

// Writes all of `text` to standard error, ignoring failures.
void write_to_stderr(std::string_view text);

}  // namespace zolve::service::log
