#pragma once

// A credential store in memory for the identity's tests: entries by name,
// with scriptable read and write failures, counted calls, and an optional
// hold that keeps a read from answering until released.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "zolve/identity/credential_store.hpp"

namespace zolve::identity::fakes {

class MemoryCredentialStore final : public CredentialStore {
  public:
    Result<std::optional<std::string>> read(std::string_view name) override {
        std::unique_lock lock(mutex_);
        ++reads;
        released_.wait(lock, [this] { return !hold_reads; });
        if (read_error) {
            return fail(*read_error);
        }
        auto it = entries.find(std::string(name));
        return it == entries.end() ? std::optional<std::string>() : it->second;
    }

    Result<void> write(std::string_view name, std::string_view secret) override {
        std::lock_guard lock(mutex_);
        ++writes;
        if (write_error) {
            return fail(*write_error);
        }
        entries[std::string(name)] = std::string(secret);
        return ok();
    }

    void release_reads() {
        {
            std::lock_guard lock(mutex_);
            hold_reads = false;
        }
        released_.notify_all();
    }

    std::optional<std::string> entry(const std::string& name) {
        std::lock_guard lock(mutex_);
        auto it = entries.find(name);
        return it == entries.end() ? std::nullopt : std::optional(it->second);
    }

    // Set before the store is shared with a reader thread.
    std::map<std::string, std::string> entries;
    std::optional<std::string> read_error;
    std::optional<std::string> write_error;
    bool hold_reads = false;
    int reads = 0;
    int writes = 0;

  private:
    std::mutex mutex_;
    std::condition_variable released_;
};

}  // namespace zolve::identity::fakes
