#pragma once

// Which process is the running service, as the service manager reports it.
// The connector compares it with the process that serves the socket, so a
// program squatting on the socket path is never talked to.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "zolve/base/result.hpp"
#include "zolve/protocol/paths.hpp"

namespace zolve::vpn {

inline constexpr std::string_view kServiceName = "zolve-vpn";

struct ServiceState {
    // Running with this process id (which may read 0), or not running.
    bool running = false;
    std::uint32_t pid = 0;

    static ServiceState Running(std::uint32_t pid) { return {true, pid}; }
    static ServiceState NotRunning() { return {}; }
    friend bool operator==(const ServiceState&, const ServiceState&) = default;
};

// "NotRunning" or "Running { pid: N }".
std::string to_string(const ServiceState& state);

class ServiceIdentity {
  public:
    virtual ~ServiceIdentity() = default;
    // The service's state now, or why it cannot be told (blocking; runs on the
    // blocking pool).
    virtual Result<ServiceState> query() const = 0;
};

// The pid file the service writes: trusted only when it is a regular file
// owned by `owner_uid` (root) that nobody else may write. A missing file, or a
// pid with no process, means the service is not running.
class PidFileServiceIdentity final : public ServiceIdentity {
  public:
    explicit PidFileServiceIdentity(
        std::filesystem::path path = std::string(protocol::kServicePidFilePath),
        uid_t owner_uid = 0)
        : path_(std::move(path)), owner_uid_(owner_uid) {}
    Result<ServiceState> query() const override;

  private:
    std::filesystem::path path_;
    uid_t owner_uid_;
};

}  // namespace zolve::vpn
