#include "zolve/service/linux/guard/leak_guard.hpp"

#include <net/if.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "zolve/base/async/blocking.hpp"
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

// The group the engine's sockets carry: that of its set-group-id program file.
Result<std::optional<gid_t>> exempt_group(const std::filesystem::path& program) {
    struct stat status {};
    if (::stat(program.c_str(), &status) != 0) {
        return fail(errno_failure(fmt::format("stat ({})", program.string()), errno));
    }
    if ((status.st_mode & S_ISGID) == 0 || status.st_gid == 0) {
        return std::nullopt;
    }
    return status.st_gid;
}

Result<std::vector<NftRule>> resolve(const std::vector<platform::LeakGuardRule>& rules) {
    std::vector<NftRule> resolved;
    for (const platform::LeakGuardRule& guard_rule : rules) {
        if (const auto* tunnel_dns = std::get_if<rule::TunnelDns>(&guard_rule)) {
            auto name = interface_name(tunnel_dns->tunnel_interface);
            if (!name) {
                return std::unexpected(name.error());
            }
            resolved.emplace_back(nft_rule::TunnelDns{std::move(*name)});
        } else if (const auto* engine = std::get_if<rule::Engine>(&guard_rule)) {
            auto group = exempt_group(engine->program);
            if (!group) {
                return std::unexpected(group.error());
            }
            if (*group) {
                resolved.emplace_back(nft_rule::ExemptGroup{**group});
            } else {
                service::log::log_fmt(
                    "leak guard: {} is not set-group-id to a group of its own; its traffic "
                    "is not exempt",
                    engine->program.string());
            }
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
    // Calls are numbered when made and applied in that order: pool jobs may
    // start in any order, and an aborted caller's job still runs, so a job
    // that finds a later call already applied changes nothing.
    std::uint64_t next_call() { return ++calls_made_; }

    Result<void> enable(std::uint64_t call, const std::vector<platform::LeakGuardRule>& rules) {
        std::lock_guard lock(mutex_);
        if (!take_turn(call)) {
            return ok();
        }
        Result<void> applied = apply(rules);
        if (!applied) {
            remove();
        }
        return applied;
    }

    void disable(std::uint64_t call) {
        std::lock_guard lock(mutex_);
        if (take_turn(call)) {
            remove();
        }
    }

  private:
    Result<void> apply(const std::vector<platform::LeakGuardRule>& rules) {
        auto resolved = resolve(rules);
        if (!resolved) {
            return std::unexpected(resolved.error());
        }
        auto batch = leak_guard_batch(*resolved);
        if (!batch) {
            return std::unexpected(batch.error());
        }
        if (!nft_) {
            auto opened = NftContext::open();
            if (!opened) {
                return std::unexpected(opened.error());
            }
            nft_.emplace(std::move(*opened));
        }
        auto ran = nft_->run(*batch);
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

    void remove() {
        if (!active_) {
            return;
        }
        active_ = false;
        auto deleted = nft_->run(fmt::format("delete table {}\n", leak_guard_table));
        if (!deleted) {
            // Closing the owning socket removes the table all the same.
            service::log::log_string(deleted.error());
            nft_.reset();
        }
    }

    std::atomic<std::uint64_t> calls_made_ = 0;
    std::mutex mutex_;
    std::uint64_t last_applied_ = 0;
    std::optional<NftContext> nft_;
    bool active_ = false;
};

class NftLeakGuard final : public platform::LeakGuard {
  public:
    async::Awaitable<Result<void>> enable(std::vector<platform::LeakGuardRule> rules) override {
        auto call = [state = state_, number = state_->next_call(),
                     rules = std::move(rules)]() mutable {
            const std::shared_ptr<GuardState> held = std::move(state);
            return held->enable(number, rules);
        };
        co_return co_await async::spawn_blocking(std::move(call));
    }

    async::Awaitable<void> disable() override {
        auto call = [state = state_, number = state_->next_call()]() mutable {
            const std::shared_ptr<GuardState> held = std::move(state);
            held->disable(number);
        };
        co_await async::spawn_blocking(std::move(call));
    }

  private:
    // Shared with calls still running on the pool, so that an abandoned call
    // never outlives the context it uses. A call lets go of it before its
    // caller resumes: the pool destroys finished jobs only later, and a guard
    // dropped right after a call must take its table with it at once.
    std::shared_ptr<GuardState> state_ = std::make_shared<GuardState>();
};

}  // namespace

std::unique_ptr<platform::LeakGuard> make_leak_guard() {
    return std::make_unique<NftLeakGuard>();
}

}  // namespace zolve::platform_linux
