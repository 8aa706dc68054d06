/*
 * Keeps a cache of two HTTP clients for the speed test, one that goes through the VPN and one
 * bound around it to the physical address, and hands out whichever is asked for. select_client
 * asks the VPN backend for its status and physical address. client_for then rebuilds both clients
 * under the mutex whenever the status, the address, or the device holding that address has
 * changed.
 */
#include "zolve/transport/speed_test_clients.hpp"

#include <fmt/format.h>

#include <mutex>

namespace zolve::transport {

namespace {

struct CachedClients {
    protocol::VpnStatus status;
    std::optional<text::Ipv4Address> physical;
    std::optional<std::string> device;  // the one that held `physical`
    HttpClient tunnel_client;
    HttpClient bypass_client;
};

}  // namespace

struct SpeedTestClients::State {
    dns::DohResolver resolver;
    SpeedTestClientsOptions options;
    std::mutex mutex;
    std::optional<CachedClients> cached;

    // Called with the mutex held.
    Result<CachedClients> build(protocol::VpnStatus status,
                                const std::optional<text::Ipv4Address>& physical,
                                const std::optional<std::string>& device) {
        // Both clients start from the resolver's default configuration and go through
        // options.build; without a physical address, the bypass client gets no binding at all.
        auto tunnel = options.build(http_client_builder(resolver));
        if (!tunnel) {
            return fail(std::move(tunnel.error()));
        }
        HttpClientConfig bypass_config = http_client_builder(resolver);
        if (physical) {
            bypass_config.local_address = physical->to_string();
            // When no device holds the address, the bypass client is bound by address only and a
            // note goes to the diagnostics stream.
            if (device) {
                bypass_config.bind_device = *device;
            } else {
                *options.diagnostics << fmt::format(
                    "speed test: no network device holds {}; the requests around the VPN are "
                    "bound to that address only\n",
                    bypass_config.local_address);
            }
        }
        auto bypass = options.build(std::move(bypass_config));
        if (!bypass) {
            return fail(std::move(bypass.error()));
        }
        return CachedClients{status, physical, device, std::move(*tunnel), std::move(*bypass)};
    }
};

SpeedTestClients::SpeedTestClients(dns::DohResolver resolver, SpeedTestClientsOptions options)
    : state_(std::make_shared<State>(std::move(resolver), std::move(options))) {}

Result<HttpClient> SpeedTestClients::client_for(protocol::VpnStatus status,
                                                const std::optional<text::Ipv4Address>& physical,
                                                bool bypass_vpn) const {
    // The address can move to another device (a new adapter, the same
    // address by DHCP): a client bound to the old one would go nowhere.
    const std::optional<std::string> device =
        physical ? state_->options.device_of(*physical) : std::nullopt;
    // device_of runs before the lock is taken, so the interface lookup is not serialized with
    // other callers.
    std::lock_guard lock(state_->mutex);
    auto& cached = state_->cached;
    if (!cached || cached->status != status || cached->physical != physical ||
        cached->device != device) {
        // A failed rebuild returns its error and leaves the previous cache in place, so the next
        // call tries again.
        auto rebuilt = state_->build(status, physical, device);
        if (!rebuilt) {
            return fail(std::move(rebuilt.error()));
        }
        cached = std::move(*rebuilt);
    }
    // The chosen client is returned by value out of the cache.
    return bypass_vpn ? cached->bypass_client : cached->tunnel_client;
}

async::Awaitable<Result<HttpClient>> select_client(const SpeedTestClients& clients,
                                                   vpn::VpnBackend& backend, bool bypass_vpn) {
    const protocol::VpnStatus status = co_await backend.status();
    const std::optional<text::Ipv4Address> physical = co_await backend.physical_address();
    co_return clients.client_for(status, physical, bypass_vpn);
}

}  // namespace zolve::transport
