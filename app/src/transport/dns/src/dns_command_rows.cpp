/*
 * Builds the command table for the DNS page: each row pairs a command name with a main-thread body
 * that first fetches the `resolver` state argument, then reads its own arguments and replies with
 * null on success or with an error text. Configuring reads the JSON `config` argument and applies
 * it to the resolver. The enable switch takes a boolean and only logs a refused disable.
 */
#include "zolve/dns/dns_command_rows.hpp"

#include "zolve/dns/dns_commands.hpp"
#include "zolve/dns/dns_config.hpp"
#include "zolve/dns/doh_resolver.hpp"

namespace zolve::dns {

namespace {

using commands::CommandInput;
using commands::InvokeReply;
using commands::state_argument;

InvokeReply run_dns_configure(DohResolver& resolver, const CommandInput& input,
                              std::ostream& diagnostics) {
    auto value = input.args.required("config");
    if (!value) {
        return InvokeReply::error_text(value.error());
    }
    auto config = read_dns_config(value->get());
    if (!config) {
        return InvokeReply::error_text(input.args.invalid("config", config.error()));
    }
    // An application error, such as a config left with no usable server, reaches the page as an
    // error text, and the resolver keeps its old settings.
    if (auto applied = dns_configure(resolver, *config, diagnostics); !applied) {
        return InvokeReply::error_text(applied.error());
    }
    return InvokeReply::null();
}

InvokeReply run_dns_set_enabled(DohResolver&, const CommandInput& input,
                                std::ostream& diagnostics) {
    auto enabled = input.args.boolean("enabled");
    if (!enabled) {
        return InvokeReply::error_text(enabled.error());
    }
    dns_set_enabled(*enabled, diagnostics);
    return InvokeReply::null();
}

using Body = InvokeReply (*)(DohResolver&, const CommandInput&, std::ostream&);

// A body run at once on the main thread, after its state argument `resolver`
// (read before the page's arguments).
commands::MainThreadBody on_resolver(Body body, std::ostream* diagnostics) {
    // The lambda keeps the diagnostics stream's address, so the stream passed to dns_command_rows
    // must outlive every row built from it.
    return [body, diagnostics](const CommandInput& input) {
        auto resolver = state_argument<DohResolver>(input, "resolver");
        if (!resolver) {
            return InvokeReply::error_text(resolver.error());
        }
        return body(**resolver, input, *diagnostics);
    };
}

}  // namespace

std::vector<commands::CommandRow> dns_command_rows(std::ostream& diagnostics) {
    std::vector<commands::CommandRow> rows;
    rows.push_back({"dns_configure", on_resolver(&run_dns_configure, &diagnostics)});
    rows.push_back({"dns_set_enabled", on_resolver(&run_dns_set_enabled, &diagnostics)});
    return rows;
}

}  // namespace zolve::dns
