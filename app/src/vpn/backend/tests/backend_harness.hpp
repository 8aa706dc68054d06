#pragma once

// ServiceBackend over a real socket in a fresh folder, served by a scripted
// FakeService of this process that the test can stop and start again, on
// virtual time.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/protocol/line_writer.hpp"
#include "zolve/vpn/service_backend.hpp"

namespace zolve::protocol {

// Requests in failure messages as their lines (found by argument-dependent
// lookup).
inline void PrintTo(const RequestEnvelope& envelope, std::ostream* out) {
    *out << write_request_line(envelope).substr(0, 200);
}

}  // namespace zolve::protocol

namespace zolve::vpn::testing {

class BackendHarness {
  public:
    explicit BackendHarness(FakeScript script = answer_like_service, bool service_up = true)
        : script_(std::move(script)) {
        char pattern[] = "/tmp/zolve-backend-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        socket_path_ = folder_ / "zolve-vpn.sock";
        if (service_up) {
            start_service();
        }
        backend = std::make_shared<ServiceBackend>(ServiceClientDeps{
            connector_to_this_process(socket_path_), channels.sinks, remembered, runtime.time()});
    }
    ~BackendHarness() {
        backend.reset();
        service.reset();
        std::filesystem::remove_all(folder_);
    }
    BackendHarness(const BackendHarness&) = delete;
    BackendHarness& operator=(const BackendHarness&) = delete;

    void start_service() {
        service.emplace(runtime.executor(), socket_path_, runtime.time(), script_);
    }
    // Its connections close and its socket goes away.
    void stop_service() {
        service.reset();
        runtime.run_until_idle();
        std::filesystem::remove(socket_path_);
    }

    template <typename T>
    T run(async::Awaitable<T> operation) {
        return runtime.block_on(std::move(operation));
    }

    std::vector<std::vector<protocol::RequestEnvelope>> received() const {
        return service ? service->received()
                       : std::vector<std::vector<protocol::RequestEnvelope>>{};
    }

    async::TestRuntime runtime;
    VpnEventChannels channels = make_vpn_event_channels();
    std::shared_ptr<SharedRememberedSettings> remembered =
        std::make_shared<SharedRememberedSettings>();
    std::optional<FakeService> service;
    std::shared_ptr<ServiceBackend> backend;

  private:
    FakeScript script_;
    std::filesystem::path folder_;
    std::filesystem::path socket_path_;
};

}  // namespace zolve::vpn::testing
