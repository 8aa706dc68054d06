/*
 * Builds the command rows for HTTP requests and the DNS resolver. Each body fetches its state
 * object from the call's input by name, reads its arguments through PageArgs and answers with an
 * InvokeReply. Missing state and bad arguments become error texts, while an HTTP failure becomes
 * an error value holding JSON. dns_configure and dns_set_enabled run synchronously on the main
 * thread and write diagnostics to a stream chosen when the rows are built; http_request and
 * dns_resolve run as coroutine tasks.
 */
#include "zolve/shell/transport_commands.hpp"

#include "zolve/dns/dns_commands.hpp"
#include "zolve/dns/dns_config.hpp"
#include "zolve/dns/doh_resolver.hpp"
#include "zolve/transport/dns_resolve_command.hpp"
#include "zolve/transport/http_client.hpp"
#include "zolve/transport/http_request_command.hpp"

namespace zolve::shell {

namespace {

InvokeReply rejected(const std::string& message) {
    return InvokeReply::error_text(message);
}

// Dumps compactly; invalid UTF-8 in an item is replaced, so dump does not throw.
InvokeReply string_list(const std::vector<std::string>& items) {
    return InvokeReply::value(
        nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

async::Awaitable<InvokeReply> run_http_request(CommandInput input) {
    auto client = state_argument<transport::HttpClient>(input, "client");
    if (!client) {
        co_return rejected(client.error());
    }
    // An absent or non-object "req" gets PageArgs' own text; a malformed request inside it gets
    // the invalid-args text naming "req".
    auto req = input.args.object("req");
    if (!req) {
        co_return rejected(req.error());
    }
    auto request = transport::read_http_request(*req);
    if (!request) {
        co_return rejected(input.args.invalid("req", request.error()));
    }
    auto response = co_await transport::http_request(**client, std::move(*request));
    // A transport failure answers with a JSON error value, so the page receives a structured error
    // instead of a text.
    if (!response) {
        co_return InvokeReply::error_value(transport::http_error_json(response.error()));
    }
    co_return InvokeReply::value(transport::http_response_json(*response));
}

async::Awaitable<InvokeReply> run_dns_resolve(dns::WaveContext waves, CommandInput input) {
    auto resolver = state_argument<dns::DohResolver>(input, "resolver");
    if (!resolver) {
        co_return rejected(resolver.error());
    }
    transport::DnsResolveArgs args;
    // Reads hostname, then recordType, into the matching fields; the first absent or non-string
    // key ends the call with its message.
    for (auto [key, field] :
         {std::pair{"hostname", &args.hostname}, std::pair{"recordType", &args.record_type}}) {
        auto text = input.args.string(key);
        if (!text) {
            co_return rejected(text.error());
        }
        *field = std::move(*text);
    }
    auto servers = input.args.strings("servers");
    if (!servers) {
        co_return rejected(servers.error());
    }
    args.servers = std::move(*servers);
    // waves is this call's own copy, taken from the row's lambda, so it can be moved here.
    auto records = co_await transport::dns_resolve(**resolver, std::move(waves), std::move(args));
    if (!records) {
        co_return rejected(records.error());
    }
    co_return string_list(*records);
}

InvokeReply run_dns_configure(const CommandInput& input, std::ostream& diagnostics) {
    auto resolver = state_argument<dns::DohResolver>(input, "resolver");
    if (!resolver) {
        return rejected(resolver.error());
    }
    // The config is taken as a raw value and checked by read_dns_config, whose description goes
    // into the invalid-args text.
    auto value = input.args.required("config");
    if (!value) {
        return rejected(value.error());
    }
    auto config = dns::read_dns_config(value->get());
    if (!config) {
        return rejected(input.args.invalid("config", config.error()));
    }
    if (auto applied = dns::dns_configure(**resolver, *config, diagnostics); !applied) {
        return rejected(applied.error());
    }
    return InvokeReply::null();
}

InvokeReply run_dns_set_enabled(const CommandInput& input, std::ostream& diagnostics) {
    // As for the other DNS commands, a call without the resolver state is rejected before
    // "enabled" is read.
    auto resolver = state_argument<dns::DohResolver>(input, "resolver");
    if (!resolver) {
        return rejected(resolver.error());
    }
    auto enabled = input.args.boolean("enabled");
    if (!enabled) {
        return rejected(enabled.error());
    }
    dns::dns_set_enabled(*enabled, diagnostics);
    return InvokeReply::null();
}

}  // namespace

std::vector<CommandRow> transport_command_rows(TransportCommandOptions options) {
    // Only the pointer is captured, so the stream it names must outlive every row.
    std::ostream* diagnostics = options.diagnostics;
    std::vector<CommandRow> rows;
    rows.push_back({"http_request", TaskBody(&run_http_request)});
    rows.push_back({"dns_configure", MainThreadBody([diagnostics](const CommandInput& input) {
                        return run_dns_configure(input, *diagnostics);
                    })});
    rows.push_back({"dns_set_enabled", MainThreadBody([diagnostics](const CommandInput& input) {
                        return run_dns_set_enabled(input, *diagnostics);
                    })});
    // The wave context is captured once by value and copied into each call.
    rows.push_back({"dns_resolve", TaskBody([waves = options.waves](CommandInput input) {
                        return run_dns_resolve(waves, std::move(input));
                    })});
    return rows;
}

}  // namespace zolve::shell
