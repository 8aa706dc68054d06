/*
 * Keeps one log for the whole process. setup_service_log creates a ServiceLog once: a LogFile in
 * the given folder plus an echo flag. write_log_line then timestamps and escapes each message and
 * sends it to stderr when echo is on, and then to the file. Until set-up, lines reach only the
 * capture slot. LogCapture switches on a shared slot that records the raw messages, unformatted
 * and unescaped, while it is active; every LogCapture method reads or clears that one slot under
 * its mutex.
 */
#include "zolve/service/log/log.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "zolve/service/log/log_file.hpp"
#include "zolve/service/log/log_line.hpp"

namespace zolve::service::log {

namespace {

struct ServiceLog {
    explicit ServiceLog(const LogSetup& setup) : file(setup.folder), echo(setup.echo) {}
    LogFile file;
    const bool echo;
};

// Set once and never replaced, so a reader that saw the pointer may keep using it.
std::atomic<ServiceLog*> g_log{nullptr};
// Makes sure only the first setup_service_log call ever builds the log.
std::once_flag g_setup_once;

// There is one slot for the process. Every LogCapture shares it, so when any instance is
// destroyed, capture stops and the lines are cleared for all instances.
struct CaptureSlot {
    std::mutex mutex;
    bool active = false;
    std::vector<std::string> lines;
};

// Being a function-local static, the slot is built on first use, whatever order static objects
// start in.
CaptureSlot& capture_slot() {
    static CaptureSlot slot;
    return slot;
}

void capture(std::string_view message) {
    auto& slot = capture_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.active) {
        slot.lines.emplace_back(message);
    }
}

}  // namespace

// Returns true only for the call that created the log. Later calls, even with another folder or
// echo setting, return false and change nothing.
bool setup_service_log(LogSetup setup) {
    bool done = false;
    std::call_once(g_setup_once, [&] {
        // Lives until the process ends: tasks may log during static destruction.
        g_log.store(new ServiceLog(setup), std::memory_order_release);
        done = true;
    });
    return done;
}

void write_log_line(std::string_view message) {
    try {
        // Capture comes before the sink check, so a capture sees lines logged before set-up.
        capture(message);
        ServiceLog* sink = g_log.load(std::memory_order_acquire);
        if (sink == nullptr) {
            return;
        }
        const std::string line = make_line(system_now_ms(), message);
        if (sink->echo) {
            write_to_stderr(line);
        }
        sink->file.append(line);
    } catch (...) {
        // Out of memory while formatting: the line is lost, the caller goes on.
    }
}

// Starting a capture throws away lines recorded by any earlier one.
LogCapture::LogCapture() {
    auto& slot = capture_slot();
    std::lock_guard lock(slot.mutex);
    slot.active = true;
    slot.lines.clear();
}

LogCapture::~LogCapture() {
    auto& slot = capture_slot();
    std::lock_guard lock(slot.mutex);
    slot.active = false;
    slot.lines.clear();
}

// Returns a copy, so the caller reads it without holding the slot's lock.
std::vector<std::string> LogCapture::lines() const {
    auto& slot = capture_slot();
    std::lock_guard lock(slot.mutex);
    return slot.lines;
}

bool LogCapture::contains(std::string_view message) const {
    return count(message) > 0;
}

std::size_t LogCapture::count(std::string_view message) const {
    auto& slot = capture_slot();
    std::lock_guard lock(slot.mutex);
    // Only whole messages that are exactly equal are counted, not substrings.
    return static_cast<std::size_t>(std::count(slot.lines.begin(), slot.lines.end(), message));
}

void LogCapture::clear() {
    auto& slot = capture_slot();
    std::lock_guard lock(slot.mutex);
    slot.lines.clear();
}

}  // namespace zolve::service::log
