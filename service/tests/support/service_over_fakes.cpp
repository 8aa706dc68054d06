/*
 * Makes a fresh scratch folder and starts the threaded runtime for a service test. socket_path()
 * and platform() hand that folder and the fakes to the code under test. The destructor shuts the
 * runtime down before it removes the folder.
 */
#include "zolve/service/fakes/service_over_fakes.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace zolve::service::fakes {

ServiceOverFakes::ServiceOverFakes(async::RuntimeOptions runtime_options) {
    std::string pattern = std::filesystem::path(::testing::TempDir()) / "service-XXXXXX";
    // mkdtemp fills in the XXXXXX of `pattern` in place, so on success the string is the new
    // folder's path. On failure `folder` stays empty, and the destructor then removes nothing.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch folder: " << pattern;
    } else {
        folder = pattern;
    }
    runtime = std::move(async::Runtime::start(runtime_options).value());
}

ServiceOverFakes::~ServiceOverFakes() {
    runtime->shutdown();
    std::error_code ignored;
    if (!folder.empty()) {
        std::filesystem::remove_all(folder, ignored);
    }
}

std::filesystem::path ServiceOverFakes::socket_path() const {
    return folder / "run" / "zolve-vpn.sock";
}

controller::ControllerPlatform ServiceOverFakes::platform() const {
    return {fakes.children, fakes.network,  fakes.leak_guard, fakes.pinger,
            fakes.probe,    fakes.watchers, fakes.clock,      fakes.watch_loop->loop()};
}

}  // namespace zolve::service::fakes
