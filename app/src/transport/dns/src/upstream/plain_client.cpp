#include "plain_client.hpp"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <random>

#include "zolve/base/time/timeout.hpp"
#include "zolve/dns/wire/answer_scope.hpp"

namespace zolve::dns {
namespace {

namespace asio = boost::asio;
using asio::use_awaitable;

constexpr std::size_t kMaxMessage = 65535;

// A response with the query's id; what it answers is checked for every
// transport alike (answer_from_message).
Result<wire::DnsMessage> response_to(std::span<const std::uint8_t> bytes, std::uint16_t id) {
    auto message = wire::decode_message(bytes);
    if (message && (!message->is_response || message->id != id)) {
        return fail("DNS answer does not belong to the query");
    }
    return message;
}

async::Awaitable<Result<wire::DnsMessage>> over_udp(asio::ip::udp::endpoint server,
                                                    std::vector<std::uint8_t> query,
                                                    std::uint16_t id) {
    const auto sent = wire::decode_message(query);
    if (!sent || sent->questions.size() != 1) {
        co_return fail("DNS query cannot be read back");
    }
    const wire::DnsQuestion& asked = sent->questions.front();
    asio::ip::udp::socket socket(co_await asio::this_coro::executor, server.protocol());
    // Connected, so that the kernel drops datagrams from anyone else and an
    // ICMP refusal ends the wait at once.
    socket.connect(server);
    co_await socket.async_send(asio::buffer(query), use_awaitable);
    std::vector<std::uint8_t> buffer(kMaxMessage);
    for (;;) {
        const std::size_t size = co_await socket.async_receive(asio::buffer(buffer), use_awaitable);
        auto message = response_to(std::span(buffer).first(size), id);
        // A datagram is ours only with our id and our question (RFC 5452,
        // 9.1): a forger who guessed the 16-bit id still has to know the name.
        // Anything else is dropped and the wait goes on; a stream (TCP, DoH)
        // carries one reply and fails on a wrong one instead.
        if (message && wire::check_question(*message, asked)) {
            co_return message;
        }
    }
}

async::Awaitable<Result<wire::DnsMessage>> over_tcp(asio::ip::tcp::endpoint server,
                                                    std::vector<std::uint8_t> query,
                                                    std::uint16_t id) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(server, use_awaitable);
    const std::array<std::uint8_t, 2> length{static_cast<std::uint8_t>(query.size() >> 8),
                                             static_cast<std::uint8_t>(query.size() & 0xff)};
    const std::array<asio::const_buffer, 2> parts{asio::buffer(length), asio::buffer(query)};
    co_await asio::async_write(socket, parts, use_awaitable);
    std::array<std::uint8_t, 2> reply_length{};
    co_await asio::async_read(socket, asio::buffer(reply_length), use_awaitable);
    std::vector<std::uint8_t> reply(std::size_t{reply_length[0]} << 8 | reply_length[1]);
    co_await asio::async_read(socket, asio::buffer(reply), use_awaitable);
    co_return response_to(reply, id);
}

// Runs one transport within the time limit, turning socket errors into text.
template <typename Transport>
async::Awaitable<Result<wire::DnsMessage>> bounded(std::chrono::milliseconds limit,
                                                   Transport transport) {
    try {
        auto outcome = co_await time::timeout(*time::real_time(), limit, std::move(transport));
        if (!outcome) {
            co_return fail("request timed out");
        }
        co_return std::move(*outcome);
    } catch (const boost::system::system_error& error) {
        co_return fail(error.code().message());
    }
}

}  // namespace

PlainClient::PlainClient(IpAddress address, std::uint16_t port, std::chrono::milliseconds timeout)
    : address_(address), port_(port), timeout_(timeout) {}

std::uint16_t PlainClient::next_id() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<std::uint16_t>(
        std::uniform_int_distribution<unsigned>(0, 0xffff)(generator));
}

async::Awaitable<Result<wire::DnsMessage>> PlainClient::exchange(std::vector<std::uint8_t> query,
                                                                 std::uint16_t id) {
    // One limit for the query, the TCP retry included: a caller that allows a
    // query 5 s must not wait 10.
    const time::Instant deadline = time::real_time()->now() + timeout_;
    const auto datagram_server = asio::ip::udp::endpoint(address_, port_);
    auto answer = co_await bounded(timeout_, over_udp(datagram_server, query, id));
    if (!answer || !answer->truncated) {
        co_return answer;
    }
    // Too long for a datagram: ask again over TCP, as resolvers do.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - time::real_time()->now());
    if (left <= std::chrono::milliseconds::zero()) {
        co_return fail("request timed out");
    }
    const auto stream_server = asio::ip::tcp::endpoint(address_, port_);
    co_return co_await bounded(left, over_tcp(stream_server, std::move(query), id));
}

}  // namespace zolve::dns
