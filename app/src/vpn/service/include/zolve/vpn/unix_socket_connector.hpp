#pragma once

// The service's socket as the desktop side opens it: connect, then check with
// the kernel (SO_PEERCRED) that the serving process runs as root and is the
// process the service manager reports for the service.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "zolve/protocol/paths.hpp"
#include "zolve/vpn/service_connector.hpp"
#include "zolve/vpn/service_identity.hpp"

namespace zolve::vpn {

struct UnixSocketConnectorOptions {
    std::filesystem::path socket_path = std::string(protocol::kServiceSocketPath);
    std::shared_ptr<const ServiceIdentity> identity;
    uid_t server_uid = 0;
};

class UnixSocketConnector final : public ServiceConnector {
  public:
    explicit UnixSocketConnector(UnixSocketConnectorOptions options)
        : options_(std::move(options)) {}
    async::Awaitable<Result<std::unique_ptr<ServiceStream>>> connect() override;

  private:
    UnixSocketConnectorOptions options_;
};

}  // namespace zolve::vpn
