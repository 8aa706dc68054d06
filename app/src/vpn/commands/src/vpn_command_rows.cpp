/*
 * Builds the dispatcher rows for the eight VPN commands. All of them share one task body, which
 * fetches the backend, hands the page arguments to run_vpn_command and turns the outcome into a
 * reply.
 */
#include "zolve/vpn/vpn_command_rows.hpp"

#include <memory>
#include <string>
#include <utility>

#include "zolve/vpn/vpn_commands.hpp"

namespace zolve::vpn {

namespace {

async::Awaitable<commands::InvokeReply> run_row(commands::CommandInput input) {
    auto backend = commands::state_argument<std::shared_ptr<VpnBackend>>(input, "backend");
    // A missing or ill-typed backend state argument rejects before any page argument is read.
    if (!backend) {
        co_return commands::InvokeReply::error_text(backend.error());
    }
    // The first dereference goes through the Result and the second reaches the stored shared_ptr;
    // the copy gives this task its own reference to the backend.
    std::shared_ptr<VpnBackend> handle = **backend;
    commands::PageArgs args = std::move(input.args);
    const CommandResult result = co_await run_vpn_command(std::move(handle), std::move(args));
    if (!result) {
        co_return commands::InvokeReply::error_text(result.error());
    }
    co_return commands::InvokeReply::value(result->dump());
}

}  // namespace

std::vector<commands::CommandRow> vpn_command_rows() {
    std::vector<commands::CommandRow> rows;
    for (const std::string_view name : kVpnCommandNames) {
        // Every name gets the same body; the name travels inside the page arguments, and
        // run_vpn_command picks the body from it.
        rows.push_back({std::string(name), commands::TaskBody(&run_row)});
    }
    return rows;
}

}  // namespace zolve::vpn
