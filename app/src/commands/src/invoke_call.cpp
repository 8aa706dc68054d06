/*
 * Implements one-shot answering: a responder holds its sink until it answers. Giving up the sink
 * unanswered, either by destruction or by being assigned over, first sends the kUnansweredCall
 * error.
 */
#include "zolve/commands/invoke_call.hpp"

#include <nlohmann/json.hpp>

namespace zolve::commands {

InvokeReply InvokeReply::error_text(std::string_view message) {
    // The replace handler substitutes invalid UTF-8 in the message instead of throwing, so any
    // message dumps to a JSON string.
    return error_value(nlohmann::json(std::string(message))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (sink_) {
            // The call this responder still holds is rejected before it takes over the other
            // responder's sink.
            sink_(InvokeReply::error_text(kUnansweredCall));
        }
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    if (sink_) {
        sink_(InvokeReply::error_text(kUnansweredCall));
    }
}

void Responder::answer(InvokeReply reply) {
    // Exchanging before calling clears sink_ first, so answered() is already true during the call,
    // and a second answer finds no sink.
    if (auto sink = std::exchange(sink_, nullptr)) {
        sink(std::move(reply));
    }
}

}  // namespace zolve::commands
