#pragma once

// A tray that records what it is told, and an emitter that records events,
// for the tray's tests.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zolve/tray/tray_status_task.hpp"
#include "zolve/vpn/event_emitter.hpp"

namespace zolve::tray::testing {

class RecordingTray final : public TrayIcon, public TrayMenuItem {
  public:
    Result<void> set_image(TrayImage image) override {
        return record("image " + std::string(tray_image_name(image)), fail_images);
    }
    Result<void> set_tooltip(std::string_view text) override {
        return record("tooltip " + std::string(text), false);
    }
    Result<void> set_text(std::string_view text) override {
        return record("text " + std::string(text), false);
    }
    Result<void> set_enabled(bool enabled) override {
        return record(enabled ? "enabled" : "disabled", false);
    }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

    bool fail_images = false;

  private:
    Result<void> record(std::string call, bool failing) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        if (failing) {
            return fail("the image cannot be set");
        }
        return ok();
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RecordingEmitter final : public vpn::EventEmitter {
  public:
    Result<void> emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(event, std::move(payload_json));
        if (failing) {
            return fail("no page");
        }
        return ok();
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool failing = false;

  private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace zolve::tray::testing
