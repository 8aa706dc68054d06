/*
 * Test double of NetworkOps: best_route completes with one stored result and counts its calls, so
 * a test can tell whether a route lookup happened before anything was sent. Every other operation
 * completes with a "not faked" failure.
 */
#pragma once

#include <atomic>

#include "zolve/service/platform/network_ops.hpp"

namespace zolve::platform_linux::testing_support {

// Answers best_route with a fixed result; every other operation fails.
class FakeRouteLookup final : public platform::NetworkOps {
  public:
    explicit FakeRouteLookup(Result<platform::BestRoute> route) : route_(std::move(route)) {}

    // The count is atomic, so a test thread can read it while best_route runs on a runtime's
    // worker threads.
    int best_route_calls() const { return calls_.load(); }

    async::Awaitable<Result<platform::BestRoute>> best_route(platform::Ipv4Address) override {
        // Counted whether the stored result is a route or a failure.
        ++calls_;
        // The stored member is copied out, so every call sees the same route or the same failure.
        co_return route_;
    }
    async::Awaitable<Result<platform::BestRoute>> route_to(platform::Ipv4Address) override {
        co_return fail("not faked");
    }
    async::Awaitable<Result<std::string>> interface_alias(platform::InterfaceIndex) override {
        co_return fail("not faked");
    }
    async::Awaitable<Result<platform::InterfaceIndex>> wait_for_adapter(std::string,
                                                                        time::Duration) override {
        co_return fail("not faked");
    }
    async::Awaitable<Result<platform::RouteAdded>> add_route(platform::RouteSpec) override {
        co_return fail("not faked");
    }
    async::Awaitable<Result<void>> delete_route(platform::RouteSpec) override {
        co_return fail("not faked");
    }
    async::Awaitable<Result<void>> set_dns(platform::InterfaceIndex,
                                           platform::Ipv4Address) override {
        co_return fail("not faked");
    }
    async::Awaitable<Result<void>> restore_dns(platform::InterfaceIndex) override {
        co_return fail("not faked");
    }
    async::Awaitable<Result<void>> flush_dns_cache() override { co_return fail("not faked"); }
    async::Awaitable<Result<void>> wait_for_listener(platform::SocketAddress, time::Duration,
                                                     time::Duration) override {
        co_return fail("not faked");
    }

  private:
    // Set once at construction and never changed, so a test fixes the answer to every lookup in
    // advance.
    Result<platform::BestRoute> route_;
    std::atomic<int> calls_{0};
};

}  // namespace zolve::platform_linux::testing_support
