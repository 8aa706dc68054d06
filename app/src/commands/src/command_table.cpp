/*
 * Keeps the program's commands in a name-ordered map and sends page calls to them. add_rows checks
 * a whole batch for clashes before inserting any row. handle_invoke either runs a main-thread body
 * and answers at once, or spawns a detached task that answers when its body finishes. Both paths
 * move the call's responder out of the call, so the call is answered exactly once, or it is
 * rejected when the responder is destroyed.
 */
#include "zolve/commands/command_table.hpp"

#include <fmt/format.h>

#include <exception>

#include "zolve/base/async/task.hpp"

namespace zolve::commands {

namespace {

// Body, input and responder are taken by value, so the coroutine frame owns its copies after
// handle_invoke has returned.
async::Awaitable<void> run_task(TaskBody body, CommandInput input, Responder responder) {
    // An abort at shutdown unwinds through here and the dropped responder
    // rejects the call.
    InvokeReply reply = co_await body(std::move(input));
    responder.answer(std::move(reply));
}

}  // namespace

std::string command_not_found(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

CommandDispatcher::CommandDispatcher(const AppState& state, async::Executor runtime)
    : state_(&state), runtime_(std::move(runtime)) {}

Result<void> CommandDispatcher::add_rows(std::vector<CommandRow> rows) {
    // Both checks run before any insert, so a batch with a clash leaves rows_ unchanged; the inner
    // loop catches a name repeated within the batch itself, e.g. rows {a, b, a} fail at i = 2.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows_.contains(rows[i].name)) {
            return fail("command {} is registered twice", rows[i].name);
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (rows[j].name == rows[i].name) {
                return fail("command {} is registered twice", rows[i].name);
            }
        }
    }
    for (CommandRow& row : rows) {
        // Copying the name keeps the key independent of row, which the same call moves into the
        // map.
        std::string name = row.name;
        rows_.emplace(std::move(name), std::move(row));
    }
    return ok();
}

bool CommandDispatcher::has_command(std::string_view name) const {
    return rows_.find(name) != rows_.end();
}

bool CommandDispatcher::runs_on_main_thread(std::string_view name) const {
    auto it = rows_.find(name);
    return it != rows_.end() && it->second.runs_on_main_thread();
}

bool CommandDispatcher::handle_invoke(InvokeCall& call) {
    auto it = rows_.find(call.command);
    if (it == rows_.end()) {
        return false;
    }
    // From here on the call is consumed: its command and args are moved out, so a caller that gets
    // true must not read them again.
    CommandInput input{state_, PageArgs(std::move(call.command), std::move(call.args))};
    Responder responder = std::move(call.responder);
    // A main-thread body runs synchronously and takes the input by reference; its reply goes
    // through the responder before this returns.
    if (const auto* at_once = std::get_if<MainThreadBody>(&it->second.body)) {
        responder.answer((*at_once)(input));
        return true;
    }
    const TaskBody& body = std::get<TaskBody>(it->second.body);
    // detach lets the task run on after this returns, and the responder now belongs to the
    // coroutine.
    async::spawn(runtime_, run_task(body, std::move(input), std::move(responder))).detach();
    return true;
}

}  // namespace zolve::commands
