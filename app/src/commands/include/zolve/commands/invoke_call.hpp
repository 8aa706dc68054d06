#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "zolve/base/json_reader.hpp"

namespace zolve::commands {

// How one call ends, as the page receives it: the command's JSON value, or
// its error value (a JSON string, or an object for http_request).
struct InvokeReply {
    bool ok = false;
    std::string json;

    static InvokeReply value(std::string json) { return {true, std::move(json)}; }
    static InvokeReply null() { return {true, "null"}; }
    static InvokeReply error_value(std::string json) { return {false, std::move(json)}; }
    // A failure carrying an English message, sent as a JSON string.
    static InvokeReply error_text(std::string_view message);

    friend bool operator==(const InvokeReply&, const InvokeReply&) = default;
};

// What a call that ends without an answer is rejected with.
inline constexpr std::string_view kUnansweredCall = "the command ended without an answer";

// Answers one call exactly once: later answers are ignored, and a responder
// dropped unanswered rejects the call with kUnansweredCall. The sink may be
// called from any thread.
class Responder {
  public:
    using Sink = std::function<void(InvokeReply)>;

    explicit Responder(Sink sink) : sink_(std::move(sink)) {}
    Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void answer(InvokeReply reply);
    bool answered() const { return !sink_; }

  private:
    Sink sink_;
};

// One call of a command by the page in a window.
struct InvokeCall {
    std::string command;
    std::string window_label;
    json::Document args;  // its root is an object
    Responder responder;
};

}  // namespace zolve::commands
