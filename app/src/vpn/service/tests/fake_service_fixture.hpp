#pragma once

// A scripted FakeService of this process on a real socket in a fresh folder,
// on virtual time, with what a client of it takes besides its connector (the
// event channels and the remembered settings). The test can stop the service
// and start it again; each test adds the client it checks.

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "zolve/base/async/test_runtime.hpp"
#include "zolve/protocol/line_writer.hpp"
#include "zolve/vpn/remembered_settings.hpp"
#include "zolve/vpn/vpn_event_sinks.hpp"

namespace zolve::protocol {

// Requests in failure messages as their lines (found by argument-dependent
// lookup).
inline void PrintTo(const RequestEnvelope& envelope, std::ostream* out) {
    *out << write_request_line(envelope).substr(0, 200);
}

}  // namespace zolve::protocol

namespace zolve::vpn::testing {

class FakeServiceFixture {
  public:
    explicit FakeServiceFixture(FakeScript script = answer_like_service, bool service_up = true);
    ~FakeServiceFixture();
    FakeServiceFixture(const FakeServiceFixture&) = delete;
    FakeServiceFixture& operator=(const FakeServiceFixture&) = delete;

    const std::filesystem::path& socket_path() const { return socket_path_; }

    void start_service();
    // Its connections close and its socket goes away.
    void stop_service();

    template <typename T>
    T run(async::Awaitable<T> operation) {
        return runtime.block_on(std::move(operation));
    }

    // The requests of each connection, ids and bodies (none while stopped).
    std::vector<std::vector<protocol::RequestEnvelope>> received() const;

    async::TestRuntime runtime;
    VpnEventChannels channels = make_vpn_event_channels();
    std::shared_ptr<SharedRememberedSettings> remembered =
        std::make_shared<SharedRememberedSettings>();
    std::optional<FakeService> service;

  private:
    FakeScript script_;
    std::filesystem::path folder_;
    std::filesystem::path socket_path_;
};

}  // namespace zolve::vpn::testing
