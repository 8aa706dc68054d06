/*
 * Builds the command table for http_request and dns_resolve, whose handlers take their client or
 * resolver from the state arguments and their inputs from the page arguments. Bad arguments and
 * DNS failures come back as error text. A failed HTTP exchange comes back as an error value built
 * by http_error_json, and success comes back as a JSON value.
 */
#include "zolve/transport/transport_command_rows.hpp"

#include <nlohmann/json.hpp>

#include "zolve/dns/doh_resolver.hpp"
#include "zolve/transport/dns_resolve_command.hpp"
#include "zolve/transport/http_client.hpp"
#include "zolve/transport/http_request_command.hpp"

namespace zolve::transport {

namespace {

using commands::CommandInput;
using commands::InvokeReply;
using commands::state_argument;

InvokeReply rejected(const std::string& message) {
    return InvokeReply::error_text(message);
}

InvokeReply string_list(const std::vector<std::string>& items) {
    // The replace handler turns invalid UTF-8 in a record into replacement characters instead of
    // throwing during the dump.
    return InvokeReply::value(
        nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

async::Awaitable<InvokeReply> run_http_request(CommandInput input) {
    auto client = state_argument<HttpClient>(input, "client");
    if (!client) {
        co_return rejected(client.error());
    }
    auto req = input.args.object("req");
    if (!req) {
        co_return rejected(req.error());
    }
    auto request = read_http_request(*req);
    if (!request) {
        // A malformed request object is reported through input.args.invalid with the "req" key.
        co_return rejected(input.args.invalid("req", request.error()));
    }
    auto response = co_await http_request(**client, std::move(*request));
    if (!response) {
        co_return InvokeReply::error_value(http_error_json(response.error()));
    }
    co_return InvokeReply::value(http_response_json(*response));
}

async::Awaitable<InvokeReply> run_dns_resolve(dns::WaveContext waves, CommandInput input) {
    auto resolver = state_argument<dns::DohResolver>(input, "resolver");
    if (!resolver) {
        co_return rejected(resolver.error());
    }
    DnsResolveArgs args;
    // Both text fields are read by the same loop through pointers into args; the first missing one
    // rejects the command.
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
    auto records = co_await dns_resolve(**resolver, std::move(waves), std::move(args));
    if (!records) {
        co_return rejected(records.error());
    }
    co_return string_list(*records);
}

}  // namespace

std::vector<commands::CommandRow> transport_command_rows(TransportCommandOptions options) {
    std::vector<commands::CommandRow> rows;
    rows.push_back({"http_request", commands::TaskBody(&run_http_request)});
    // The wave context is captured by value once and copied into each dns_resolve run.
    rows.push_back({"dns_resolve", commands::TaskBody([waves = options.waves](CommandInput input) {
                        return run_dns_resolve(waves, std::move(input));
                    })});
    return rows;
}

}  // namespace zolve::transport
