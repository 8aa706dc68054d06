#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zolve/base/async/awaitable.hpp"
#include "zolve/base/result.hpp"
#include "zolve/commands/app_state.hpp"
#include "zolve/commands/invoke_call.hpp"
#include "zolve/commands/page_args.hpp"

namespace zolve::commands {

// What a command body receives: the application state (state arguments, read
// first) and the page's argument object. The state outlives every call.
struct CommandInput {
    const AppState* state;
    PageArgs args;
};

// Runs at once on the main thread and answers before handle_invoke returns.
using MainThreadBody = std::function<InvokeReply(const CommandInput&)>;
// Runs as a task of its own on the async runtime.
using TaskBody = std::function<async::Awaitable<InvokeReply>(CommandInput)>;

// One command of the page: its exact name and its body, which reads its
// arguments and gives the answer.
struct CommandRow {
    std::string name;
    std::variant<MainThreadBody, TaskBody> body;

    bool runs_on_main_thread() const { return body.index() == 0; }
};

// A state argument: the value of type T, or (a programming error: every type
// is managed at start-up) a text naming the argument.
template <typename T>
Result<T*> state_argument(const CommandInput& input, std::string_view name) {
    T* value = input.state->find<T>();
    if (value == nullptr) {
        return fail("state not managed for field `{}` on command `{}`", name, input.args.command());
    }
    return value;
}

// "Command {} not found": the answer to a call that no row takes.
std::string command_not_found(std::string_view command);

// The program's commands by name. Each module gives its rows (transport, DNS,
// window, VPN, update, speed test) and the program's start-up adds them here.
class CommandDispatcher {
  public:
    CommandDispatcher(const AppState& state, async::Executor runtime);

    // Fails, adding none of the rows, when a name is already taken.
    Result<void> add_rows(std::vector<CommandRow> rows);

    // Takes the call (moving from it) and returns true when a row has its
    // name, matched exactly; otherwise leaves it untouched and returns false.
    // Must be called on the main thread.
    bool handle_invoke(InvokeCall& call);

    bool has_command(std::string_view name) const;
    bool runs_on_main_thread(std::string_view name) const;

  private:
    const AppState* state_;
    async::Executor runtime_;
    std::map<std::string, CommandRow, std::less<>> rows_;
};

}  // namespace zolve::commands
