#pragma once

// A server of the test's own on the bus that DBUS_SYSTEM_BUS_ADDRESS names
// (a PrivateBus): it owns the given names, hands the calls to one object path
// to a handler, and processes the bus on a thread of its own until it is
// destroyed. The test links libsystemd.

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace zolve::service::fakes {

class BusServer {
  public:
    struct Options {
        const char* path = "/";
        // Whether the calls to the objects below the path come to the handler too.
        bool objects_below = false;
        std::vector<const char*> names;
    };

    // `on_call` gets `data`; it runs on the server's thread, which may start
    // before the constructor returns.
    BusServer(const Options& options, sd_bus_message_handler_t on_call, void* data) {
        if (sd_bus_open_system(&bus_) < 0) {
            return;
        }
        const int added = options.objects_below
                              ? sd_bus_add_fallback(bus_, nullptr, options.path, on_call, data)
                              : sd_bus_add_object(bus_, nullptr, options.path, on_call, data);
        if (added < 0) {
            return;
        }
        for (const char* name : options.names) {
            if (sd_bus_request_name(bus_, name, 0) < 0) {
                return;
            }
        }
        ready_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                std::lock_guard lock(bus_mutex_);
                if (sd_bus_process(bus_, nullptr) == 0) {
                    sd_bus_wait(bus_, 20'000);
                }
            }
        });
    }
    ~BusServer() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        sd_bus_flush_close_unref(bus_);
    }
    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;

    bool ready() const { return ready_; }

    // Runs `write` on the bus from the test's thread, with the server's
    // thread kept off it (sd-bus objects are not thread-safe): a signal the
    // test sends, flushed before the server processes the bus again.
    template <typename Write>
    void with_bus(Write&& write) {
        std::lock_guard lock(bus_mutex_);
        write(bus_);
        sd_bus_flush(bus_);
    }

  private:
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex bus_mutex_;
};

}  // namespace zolve::service::fakes
