/*
 * Resolves a hostname for one record type against DNS servers the caller names, not the resolver's
 * configured ones. The type name is upper-cased and looked up, the server entries are parsed, and
 * the hostname is put into its ASCII form; each check fails with its own message before any query
 * goes out.
 */
#include "zolve/transport/dns_resolve_command.hpp"

#include <memory>

#include "ascii.hpp"
#include "zolve/dns/record_type.hpp"
#include "zolve/dns/server_spec.hpp"
#include "zolve/transfer/ascii_host.hpp"

namespace zolve::transport {

async::Awaitable<Result<std::vector<std::string>>> dns_resolve(dns::DohResolver resolver,
                                                               dns::WaveContext context,
                                                               DnsResolveArgs args) {
    const std::string type_name = ascii_upper(args.record_type);
    const std::optional<dns::RecordType> type = dns::record_type_from_name(type_name);
    if (!type) {
        co_return fail("unsupported record type '{}'", type_name);
    }
    auto servers = std::make_shared<std::vector<dns::DnsServer>>();
    // An entry that parse_request_server rejects is skipped without a message; the call fails only
    // when no entry at all survives.
    for (const std::string& entry : args.servers) {
        if (auto server = dns::parse_request_server(entry)) {
            servers->push_back(std::move(*server));
        }
    }
    if (servers->empty()) {
        co_return fail("no valid DNS servers");
    }
    auto hostname = transfer::ascii_host_name(args.hostname);
    if (!hostname) {
        co_return fail(std::move(hostname.error()));
    }
    // A copy: the resolver's own settings, cache and lookups stay untouched.
    dns::ResolverSettings settings = resolver.settings();
    settings.servers = std::move(servers);
    // Only the server list differs from the resolver's settings; run_waves gets everything else as
    // the resolver has it.
    auto answer = co_await dns::run_waves(std::move(context), std::move(settings),
                                          std::move(*hostname), *type);
    if (!answer) {
        co_return fail(std::move(answer.error()));
    }
    co_return std::move(answer->records);
}

}  // namespace zolve::transport
