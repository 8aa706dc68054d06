#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "zolve/base/result.hpp"
#include "zolve/service/linux/common/unique_fd.hpp"

namespace zolve::service {

inline constexpr std::string_view kInstanceLockPath = "/run/zolve/zolve-service.lock";

// Makes this the only run of the service on the machine: an exclusive lock on
// a file, held until this is released. The kernel lets go of it when the
// process ends in any way, so a killed run never keeps the next one out; and
// no child inherits it. A run that cannot take it must touch nothing: what
// looks like an earlier run's leftovers belongs to the run that holds it.
class InstanceLock {
  public:
    // Makes the folder if it is missing. Fails with "another zolve-service is
    // running ..." when another process holds the lock.
    static Result<InstanceLock> take(const std::filesystem::path& path);

  private:
    explicit InstanceLock(platform_linux::UniqueFd fd) : fd_(std::move(fd)) {}
    platform_linux::UniqueFd fd_;
};

}  // namespace zolve::service
