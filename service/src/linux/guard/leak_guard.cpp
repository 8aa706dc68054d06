#include "zolve/service/linux/guard/leak_guard.hpp"

#include <net/if.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "zolve/base/async/blocking.hpp"
#include "zolve/service/linux/common/platform_call_pool.hpp"
#include "zolve/service/linux/guard/nft_context.hpp"
#include "zolve/service/linux/guard/nft_ruleset.hpp"
#include "zolve/service/log/log.hpp"

namespace zolve::platform_linux {

namespace {

namespace rule = platform::leak_guard_rule;

std::string errno_failure(std::string_view label, int error) {
    return leak_guard_failure(label, std::strerror(error), static_cast<std::uint32_t>(error));
}

Result<std::string> interface_name(platform::InterfaceIndex index) {
    char name[IF_NAMESIZE] = {};
    if (::if_indextoname(index, name) == nullptr) {
        return fail(errno_failure(fmt::format("if_indextoname ({})", index), errno));
    }
    return std::string(name);
}

Result<std::vector<NftRule>> resolve(const std::vector<platform::LeakGuardRule>& rules,
                                     const UserLookup& engine_user) {
    std::vector<NftRule> resolved;
    for (const platform::LeakGuardRule& guard_rule : rules) {
        if (const auto* tunnel_dns = std::get_if<rule::TunnelDns>(&guard_rule)) {
            auto name = interface_name(tunnel_dns->tunnel_interface);
            if (!name) {
                return std::unexpected(name.error());
            }
            resolved.emplace_back(nft_rule::TunnelDns{std::move(*name)});
        } else if (std::holds_alternative<rule::Engine>(guard_rule)) {
            // The engine's sockets are known by the user it runs as, not by its program.
            auto user = engine_user();
            if (!user) {
                return fail("leak guard: the engine's user: {}", user.error());
            }
            resolved.emplace_back(nft_rule::ExemptUser{user->uid});
        } else if (std::holds_alternative<rule::Loopback>(guard_rule)) {
            resolved.emplace_back(nft_rule::Loopback{});
        } else if (std::holds_alternative<rule::BlockDns>(guard_rule)) {
            resolved.emplace_back(nft_rule::BlockDns{});
        } else if (const auto* block_ipv6 = std::get_if<rule::BlockIpv6>(&guard_rule)) {
            auto name = interface_name(block_ipv6->tunnel_interface);
            if (!name) {
                return std::unexpected(name.error());
            }
            resolved.emplace_back(nft_rule::BlockIpv6{std::move(*name)});
        }
    }
    return resolved;
}

// The table and the socket that owns it. Every call runs on the blocking pool
// under the one mutex.
class GuardState {
  public:
    GuardState(UserLookup engine_user, NftContext nft)
        : engine_user_(std::move(engine_user)), nft_(std::move(nft)) {}

    // Calls are numbered when made and applied in that order: pool jobs may
    // start in any order, and an aborted caller's job still runs, so a job
    // that finds a later call already applied changes nothing.
    std::uint64_t next_call() { return ++calls_made_; }

    // A failure changes nothing: the batch is one transaction, so the rules
    // in force stay in force (a reconnect keeps its guard until the
    // connection ends).
    Result<void> enable(std::uint64_t call, const std::vector<platform::LeakGuardRule>& rules) {
        std::lock_guard lock(mutex_);
        if (!take_turn(call)) {
            return ok();
        }
        return apply(rules);
    }

    void disable(std::uint64_t call) {
        std::lock_guard lock(mutex_);
        if (take_turn(call)) {
            remove();
        }
    }

  private:
    Result<void> apply(const std::vector<platform::LeakGuardRule>& rules) {
        auto resolved = resolve(rules, engine_user_);
        if (!resolved) {
            return std::unexpected(resolved.error());
        }
        auto batch = leak_guard_batch(*resolved);
        if (!batch) {
            return std::unexpected(batch.error());
        }
        auto ran = nft_.run(*batch);
        if (ran) {
            active_ = true;
        }
        return ran;
    }

    bool take_turn(std::uint64_t call) {
        if (call < last_applied_) {
            return false;
        }
        last_applied_ = call;
        return true;
    }

    // The context is never closed and opened again here: libnftables ends the
    // process when it cannot get its socket, which in the middle of a connect
    // would leave its routes behind. A table that cannot be deleted stays
    // (it blocks, never leaks) until a later disable deletes it or an enable
    // that succeeds replaces it; an enable that fails leaves it in force.
    void remove() {
        if (!active_) {
            return;
        }
        auto deleted = nft_.run(fmt::format("delete table {}\n", kLeakGuardTable));
        if (!deleted) {
            service::log::log_string(deleted.error());
            return;
        }
        active_ = false;
    }

    const UserLookup engine_user_;
    std::atomic<std::uint64_t> calls_made_ = 0;
    std::mutex mutex_;
    std::uint64_t last_applied_ = 0;
    NftContext nft_;
    bool active_ = false;
};

class NftLeakGuard final : public platform::LeakGuard {
  public:
    NftLeakGuard(LeakGuardOptions options, NftContext nft)
        : calls_(options.calls ? std::move(options.calls) : make_platform_call_pool()),
          state_(std::make_shared<GuardState>(std::move(options.engine_user), std::move(nft))) {}

    async::Awaitable<Result<void>> enable(std::vector<platform::LeakGuardRule> rules) override {
        auto call = [state = state_, number = state_->next_call(),
                     rules = std::move(rules)]() mutable {
            const std::shared_ptr<GuardState> held = std::move(state);
            return held->enable(number, rules);
        };
        co_return co_await async::spawn_blocking_on(calls_, std::move(call));
    }

    async::Awaitable<void> disable() override {
        auto call = [state = state_, number = state_->next_call()]() mutable {
            const std::shared_ptr<GuardState> held = std::move(state);
            held->disable(number);
        };
        co_await async::spawn_blocking_on(calls_, std::move(call));
    }

  private:
    std::shared_ptr<async::BlockingPool> calls_;
    // Shared with calls still running on the pool, so that an abandoned call
    // never outlives the context it uses. A call lets go of it before its
    // caller resumes: the pool destroys finished jobs only later, and a guard
    // dropped right after a call must take its table with it at once.
    std::shared_ptr<GuardState> state_;
};

}  // namespace

Result<std::unique_ptr<platform::LeakGuard>> make_leak_guard(LeakGuardOptions options) {
    auto nft = NftContext::open();
    if (!nft) {
        return std::unexpected(std::move(nft.error()));
    }
    return std::make_unique<NftLeakGuard>(std::move(options), std::move(*nft));
}

}  // namespace zolve::platform_linux
