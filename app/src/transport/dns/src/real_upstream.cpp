/*
 * Turns a configured server into a DNS answer through a query client kept for that server.
 * client_for builds at most one client per server display form, guarded by mutex_, and every DoH
 * client shares one transfer engine held in Shared under its own lock. query gets the client first
 * and then hands a copied name to ask. ask encodes the query, reads its question back, exchanges
 * it over the client's transport and checks the reply with answer_from_message.
 */
#include "zolve/dns/real_upstream.hpp"

#include <fmt/format.h>

#include "upstream/doh_client.hpp"
#include "upstream/plain_client.hpp"
#include "zolve/dns/ip_text.hpp"
#include "zolve/dns/wire/answer_records.hpp"
#include "zolve/dns/wire/dns_message.hpp"
#include "zolve/dns/wire/query_encoder.hpp"
#include "zolve/transfer/curl_engine.hpp"

namespace zolve::dns {

struct RealUpstream::Shared {
    std::mutex mutex;
    std::shared_ptr<transfer::CurlEngine> engine;  // started with the first DoH client
};

namespace {

async::Awaitable<Result<DnsAnswer>> ask(std::shared_ptr<QueryClient> client, std::string name,
                                        RecordType type) {
    // Makes the name absolute before encoding, so "example.com" is asked as "example.com.".
    if (!name.ends_with('.')) {
        name.push_back('.');
    }
    // The id comes from the client: PlainClient picks a random one, DohClient always gives 0, and
    // the exchange checks the reply against this same id.
    const std::uint16_t id = client->next_id();
    auto query = wire::encode_query(id, name, type);
    if (!query) {
        co_return fail(std::move(query.error()));
    }
    // The question as the reply must repeat it: read back from our own
    // query, so that it is in the reply's form.
    auto sent = wire::decode_message(*query);
    if (!sent || sent->questions.size() != 1) {
        co_return fail("DNS query for '{}' cannot be read back", name);
    }
    // Copied out before the query bytes are moved into exchange, so the comparison does not depend
    // on the buffer.
    const wire::DnsQuestion asked = std::move(sent->questions.front());
    auto message = co_await client->exchange(std::move(*query), id);
    if (!message) {
        co_return fail(std::move(message.error()));
    }
    // Every transport's reply goes through the same check of question and
    // owners before anything is used or cached.
    co_return wire::answer_from_message(*message, asked, type);
}

}  // namespace

RealUpstream::RealUpstream(RealUpstreamOptions options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {}

RealUpstream::~RealUpstream() = default;

std::size_t RealUpstream::client_count() const {
    std::lock_guard lock(mutex_);
    return clients_.size();
}

Result<std::shared_ptr<QueryClient>> RealUpstream::client_for(const DnsServer& server) {
    // Clients are keyed by display form, so two entries that display alike share one client.
    const std::string key = server.display_form();
    // Held for the whole build, so two first calls for one server cannot both create and store a
    // client.
    std::lock_guard lock(mutex_);
    if (auto found = clients_.find(key); found != clients_.end()) {
        return found->second;
    }
    std::shared_ptr<QueryClient> client;
    if (const auto* plain = server.plain()) {
        client = std::make_shared<PlainClient>(plain->address, plain->port, options_.query_timeout);
    } else {
        const auto& doh = *server.doh();
        // A pinned address wins; without one, the URL's host must itself read as an IP address.
        std::optional<IpAddress> address = doh.pinned ? doh.pinned : parse_ip_address(doh.host);
        if (!address) {
            return fail("DoH server '{}' has no pinned ip", doh.url);
        }
        {
            // Starting the transfer thread makes no network traffic either.
            std::lock_guard engine_lock(shared_->mutex);
            // The engine is started only once; if starting fails, nothing is stored and the next
            // DoH server tries again.
            if (!shared_->engine) {
                auto engine = transfer::CurlEngine::start();
                if (!engine) {
                    return fail(std::move(engine.error()));
                }
                shared_->engine = std::move(*engine);
            }
        }
        auto made = DohClient::create(shared_->engine, doh, *address,
                                      DohClientOptions{options_.query_timeout, options_.ca_file});
        if (!made) {
            return fail(std::move(made.error()));
        }
        client = std::move(*made);
    }
    // Only clients that were built are stored, so a failed server is retried on every query.
    clients_.emplace(key, client);
    return client;
}

async::Awaitable<Result<DnsAnswer>> RealUpstream::query(const DnsServer& server,
                                                        std::string_view name, RecordType type) {
    // Not a coroutine itself: everything the query needs is copied first.
    auto client = client_for(server);
    if (!client) {
        // The error is moved into a parameter of a small coroutine, so it lives in that
        // coroutine's frame and the caller always gets something to await.
        return [](std::string message) -> async::Awaitable<Result<DnsAnswer>> {
            co_return fail(std::move(message));
        }(std::move(client.error()));
    }
    // The name is copied into a string because the string_view may not outlive the awaited
    // exchange.
    return ask(std::move(*client), std::string(name), type);
}

}  // namespace zolve::dns
