/*
 * Test doubles for the two output seams. Each appends what it receives to a list under its own
 * mutex and hands out copies, so forwarder tasks can record from any thread while a test reads.
 */
#pragma once

// An emitter and a notifier that record what they are given.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zolve/vpn/event_emitter.hpp"
#include "zolve/vpn/notifier.hpp"

namespace zolve::vpn::testing {

struct EmittedEvent {
    std::string event;
    std::string payload_json;
    friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

class RecordingEmitter final : public EventEmitter {
  public:
    explicit RecordingEmitter(bool fails = false) : fails_(fails) {}
    // The event is recorded before the optional failure, so a failing emitter still lists every
    // attempt.
    Result<void> emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
        if (fails_) {
            return fail("no web view");
        }
        return ok();
    }
    // Returns a copy taken under the lock, never a reference to the live list.
    std::vector<EmittedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    const bool fails_;
    mutable std::mutex mutex_;
    std::vector<EmittedEvent> events_;
};

class RecordingNotifier final : public Notifier {
  public:
    void show(Notification notification) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(std::move(notification));
    }
    std::vector<Notification> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    // Built from the copy shown() returns, so it takes the lock only inside that call.
    std::vector<std::string> bodies() const {
        std::vector<std::string> bodies;
        for (const auto& notification : shown()) {
            bodies.push_back(notification.body);
        }
        return bodies;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Notification> shown_;
};

}  // namespace zolve::vpn::testing
