/*
 * Gives each test a fresh temporary folder for the socket, and keeps the fake service in an
 * optional so a test can stop it and start it again on the same path.
 */
#include "fake_service_fixture.hpp"

#include <stdlib.h>

#include <utility>

namespace zolve::vpn::testing {

FakeServiceFixture::FakeServiceFixture(FakeScript script, bool service_up)
    : script_(std::move(script)) {
    char pattern[] = "/tmp/zolve-bridge-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    socket_path_ = folder_ / "zolve-vpn.sock";
    if (service_up) {
        start_service();
    }
}

FakeServiceFixture::~FakeServiceFixture() {
    // The service goes first, so its socket is closed before the folder is removed.
    service.reset();
    std::filesystem::remove_all(folder_);
}

void FakeServiceFixture::start_service() {
    service.emplace(runtime.executor(), socket_path_, runtime.time(), script_);
}

void FakeServiceFixture::stop_service() {
    service.reset();
    // Runs the runtime until idle, so work left after the service is dropped is done before the
    // test goes on.
    runtime.run_until_idle();
    // The socket file stays after the acceptor closes, and removing it lets start_service bind the
    // same path again.
    std::filesystem::remove(socket_path_);
}

std::vector<std::vector<protocol::RequestEnvelope>> FakeServiceFixture::received() const {
    return service ? service->received() : std::vector<std::vector<protocol::RequestEnvelope>>{};
}

}  // namespace zolve::vpn::testing
