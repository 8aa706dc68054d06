/*
 * Sends a DNS query as an HTTPS POST through the shared curl engine and accepts a reply only after
 * several checks. The order is: transport error, HTTP/2, status 200, a dns-message content type, a
 * message that decodes, then the response flag and id. Each check that fails returns text for the
 * caller. create takes the URL apart once, and exchange reuses its path and port with the pinned
 * address.
 */
#include "doh_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "zolve/base/text.hpp"
#include "zolve/transfer/url_pieces.hpp"

namespace zolve::dns {
namespace {

constexpr std::string_view kDnsMessageType = "application/dns-message";

// The media type without parameters, compared without regard to case.
bool is_dns_message(std::string_view content_type) {
    // Drops parameters and trailing blanks: "Application/DNS-Message ; charset=x" still matches.
    // Leading blanks are not removed.
    std::string_view media = content_type.substr(0, content_type.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) {
        media.remove_suffix(1);
    }
    if (media.size() != kDnsMessageType.size()) {
        return false;
    }
    for (std::size_t i = 0; i < media.size(); ++i) {
        // Adding 32 lowercases ASCII capitals only.
        const char c =
            media[i] >= 'A' && media[i] <= 'Z' ? static_cast<char>(media[i] + 32) : media[i];
        if (c != kDnsMessageType[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<std::shared_ptr<DohClient>> DohClient::create(std::shared_ptr<CurlEngine> engine,
                                                     const DohServer& server, IpAddress address,
                                                     DohClientOptions options) {
    // Only the path is used: the query goes in the body.
    auto target = transfer::parse_url(server.url, {.default_scheme = {}, .drop_query = true});
    if (!target || target->port == 0) {
        return fail("invalid DoH url '{}'", server.url);
    }
    // Built with new because the constructor is private and make_shared cannot reach it.
    return std::shared_ptr<DohClient>(new DohClient(std::move(engine), std::move(target->text),
                                                    address, target->port, std::move(options)));
}

DohClient::DohClient(std::shared_ptr<CurlEngine> engine, std::string url, IpAddress address,
                     std::uint16_t port, DohClientOptions options)
    : engine_(std::move(engine)),
      url_(std::move(url)),
      address_(address),
      port_(port),
      options_(std::move(options)) {}

async::Awaitable<Result<wire::DnsMessage>> DohClient::exchange(std::vector<std::uint8_t> query,
                                                               std::uint16_t id) {
    transfer::HttpPost post;
    post.url = url_;
    // The request goes to the given address and port rather than a lookup of the host.
    post.address = address_;
    post.port = port_;
    post.content_type = kDnsMessageType;
    post.body = std::move(query);
    post.ca_file = options_.ca_file;
    post.timeout = options_.timeout;
    auto reply = co_await engine_->post(std::move(post));
    if (!reply) {
        co_return fail(std::move(reply.error()));
    }
    // RFC 8484 wants HTTP/2; curl would quietly fall back to HTTP/1.1 with a
    // server that does not offer it.
    if (!reply->http2) {
        co_return fail("DoH server did not answer over HTTP/2");
    }
    if (reply->status != 200) {
        co_return fail("DoH server answered HTTP status {}", reply->status);
    }
    if (!is_dns_message(reply->content_type)) {
        // The server's content type is decoded lossily so that any bytes can go into the error
        // text.
        co_return fail("DoH server answered with content type '{}' instead of {}",
                       text::decode_utf8_lossy(reply->content_type), kDnsMessageType);
    }
    auto message = wire::decode_message(reply->body);
    if (!message) {
        co_return fail(std::move(message.error()));
    }
    // One stream carries one reply; what it answers is checked for every
    // transport alike (answer_from_message).
    if (!message->is_response || message->id != id) {
        co_return fail("DoH server's answer does not belong to the query");
    }
    co_return std::move(*message);
}

}  // namespace zolve::dns
