#include "doh_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "../curl_url.hpp"
#include "zolve/base/text.hpp"

namespace zolve::dns {
namespace {

constexpr std::string_view kDnsMessageType = "application/dns-message";

struct RequestTarget {
    std::string url;  // without its query: only the path is used
    long port = 443;
};

Result<RequestTarget> request_target(const std::string& url_text) {
    CurlUrl url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK) {
        return fail("invalid DoH url '{}'", url_text);
    }
    char* raw_port = nullptr;
    char* raw_url = nullptr;
    curl_url_get(url.get(), CURLUPART_PORT, &raw_port, CURLU_DEFAULT_PORT);
    curl_url_get(url.get(), CURLUPART_URL, &raw_url, 0);
    CurlText port(raw_port);
    CurlText whole(raw_url);
    if (!port || !whole) {
        return fail("invalid DoH url '{}'", url_text);
    }
    return RequestTarget{whole.get(), std::strtol(port.get(), nullptr, 10)};
}

// The media type without parameters, compared without regard to case.
bool is_dns_message(std::string_view content_type) {
    std::string_view media = content_type.substr(0, content_type.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) {
        media.remove_suffix(1);
    }
    if (media.size() != kDnsMessageType.size()) {
        return false;
    }
    for (std::size_t i = 0; i < media.size(); ++i) {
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
    auto target = request_target(server.url);
    if (!target) {
        return fail(std::move(target.error()));
    }
    const std::string connect_host =
        address.is_v6() ? fmt::format("[{}]", address.to_string()) : address.to_string();
    std::string connect_to = fmt::format("::{}:{}", connect_host, target->port);
    return std::shared_ptr<DohClient>(new DohClient(std::move(engine), std::move(target->url),
                                                    std::move(connect_to), std::move(options)));
}

DohClient::DohClient(std::shared_ptr<CurlEngine> engine, std::string url, std::string connect_to,
                     DohClientOptions options)
    : engine_(std::move(engine)),
      url_(std::move(url)),
      connect_to_(std::move(connect_to)),
      options_(std::move(options)) {}

async::Awaitable<Result<wire::DnsMessage>> DohClient::exchange(std::vector<std::uint8_t> query,
                                                               std::uint16_t id) {
    HttpPost post;
    post.url = url_;
    post.connect_to = connect_to_;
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
        co_return fail("DoH server answered with content type '{}' instead of {}",
                       text::decode_utf8_lossy(reply->content_type), kDnsMessageType);
    }
    auto message = wire::decode_message(reply->body);
    if (!message) {
        co_return fail(std::move(message.error()));
    }
    if (!message->is_response || message->id != id) {
        co_return fail("DoH server's answer does not belong to the query");
    }
    co_return std::move(*message);
}

}  // namespace zolve::dns
