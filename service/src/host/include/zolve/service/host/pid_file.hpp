#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "zolve/base/result.hpp"
#include "zolve/protocol/paths.hpp"

namespace zolve::service::host {

// The pid file the desktop program checks before it talks to the socket:
// written (0644, replacing any file left by a killed run) once the socket
// listens, and removed when this is released, but only if this wrote it.
class PidFile {
  public:
    explicit PidFile(std::filesystem::path path = std::string(protocol::kServicePidFilePath))
        : path_(std::move(path)) {}
    ~PidFile();
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

    Result<void> write(pid_t pid);

  private:
    std::filesystem::path path_;
    std::mutex mutex_;
    bool written_ = false;
};

}  // namespace zolve::service::host
