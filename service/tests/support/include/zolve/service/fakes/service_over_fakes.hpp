#pragma once

// The set-up of the tests that run the service's real controller, request
// server and socket listener inside the test's process: the platform fakes on
// real time, a scratch folder that holds the socket, and the threaded runtime
// they run on.

#include <filesystem>
#include <memory>

#include "zolve/base/async/runtime.hpp"
#include "zolve/service/controller/controller.hpp"
#include "zolve/service/fakes/fake_platform.hpp"

namespace zolve::service::fakes {

struct ServiceOverFakes {
    explicit ServiceOverFakes(async::RuntimeOptions runtime_options);
    // Shuts the runtime down (where the test has not already) and removes the
    // folder.
    ~ServiceOverFakes();
    ServiceOverFakes(const ServiceOverFakes&) = delete;
    ServiceOverFakes& operator=(const ServiceOverFakes&) = delete;

    // <folder>/run/zolve-vpn.sock, as under the service's /run/zolve.
    std::filesystem::path socket_path() const;
    // The controller's platform, made of the fakes.
    controller::ControllerPlatform platform() const;

    std::filesystem::path folder;
    FakePlatform fakes{time::real_time()};
    std::unique_ptr<async::Runtime> runtime;
};

}  // namespace zolve::service::fakes
