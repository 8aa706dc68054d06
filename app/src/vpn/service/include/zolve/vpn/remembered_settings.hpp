#pragma once

// The settings the desktop side gave the service, sent again on every new
// connection so that a restarted service gets them back.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zolve/protocol/request.hpp"

namespace zolve::vpn {

namespace remembered {
// Nothing to send: the state at start.
struct Nothing {
    friend bool operator==(const Nothing&, const Nothing&) = default;
};
struct SavedConfig {
    std::string config_json;
    friend bool operator==(const SavedConfig&, const SavedConfig&) = default;
};
struct DeletedConfig {
    friend bool operator==(const DeletedConfig&, const DeletedConfig&) = default;
};
struct ExpirySet {
    // Milliseconds since 1970-01-01 UTC.
    std::int64_t expires_at_ms = 0;
    friend bool operator==(const ExpirySet&, const ExpirySet&) = default;
};
struct ExpiryCleared {
    friend bool operator==(const ExpiryCleared&, const ExpiryCleared&) = default;
};
}  // namespace remembered

struct RememberedSettings {
    std::variant<remembered::Nothing, remembered::SavedConfig, remembered::DeletedConfig>
        configuration;
    std::variant<remembered::Nothing, remembered::ExpirySet, remembered::ExpiryCleared> expiry;
};

// The requests that replay the settings: the configuration first, then the
// expiry; none for what is Nothing.
std::vector<protocol::Request> replay_requests(const RememberedSettings& settings);

// The settings behind a mutex, shared between their owner and the
// connections that replay them.
class SharedRememberedSettings {
  public:
    RememberedSettings snapshot() const {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    template <typename F>
    void modify(F&& change) {
        std::lock_guard lock(mutex_);
        std::forward<F>(change)(settings_);
    }

  private:
    mutable std::mutex mutex_;
    RememberedSettings settings_;
};

}  // namespace zolve::vpn
