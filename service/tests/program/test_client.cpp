// Stands where the desktop program stands: copied as `zolve-desktop` into the
// service's folder, it opens the socket the way the desktop program does
// (the server must be root and the process of the pid file), sends one status
// request and prints the service's answer line. Request lines given as
// arguments are sent first, each after the answer to the one before.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/timeout.hpp"
#include "zolve/vpn/unix_socket_connector.hpp"

namespace {

using namespace zolve;
using namespace std::chrono_literals;

// Reads up to the next response line; events are skipped.
async::Awaitable<Result<std::string>> next_response(vpn::ServiceStream& stream,
                                                    std::string& received) {
    for (;;) {
        const auto newline = received.find('\n');
        if (newline != std::string::npos) {
            std::string line = received.substr(0, newline);
            received.erase(0, newline + 1);
            if (line.find("\"kind\":\"response\"") != std::string::npos) {
                co_return line;
            }
            continue;
        }
        auto bytes = co_await stream.read_some();
        if (!bytes) {
            co_return fail("the service closed the connection");
        }
        received += *bytes;
    }
}

async::Awaitable<Result<std::string>> ask(std::vector<std::string> requests) {
    vpn::UnixSocketConnectorOptions options;
    options.identity = std::make_shared<vpn::PidFileServiceIdentity>();
    vpn::UnixSocketConnector connector(std::move(options));
    auto stream = co_await connector.connect();
    if (!stream) {
        co_return fail("connect: {}", stream.error());
    }
    requests.push_back("{\"id\":1,\"body\":{\"type\":\"status\"}}");
    std::string received;
    Result<std::string> answer = fail("nothing asked");
    for (auto& request : requests) {
        const bool wrote = co_await (*stream)->write_all(request + "\n");
        if (!wrote) {
            co_return fail("the request could not be written");
        }
        answer = co_await next_response(**stream, received);
        if (!answer) {
            co_return answer;
        }
    }
    co_return answer;
}

async::Awaitable<Result<std::string>> ask_in_time(std::vector<std::string> requests) {
    auto answer = co_await time::timeout(*time::real_time(), 10s, ask(std::move(requests)));
    if (!answer) {
        co_return fail("no answer within 10 s");
    }
    co_return std::move(*answer);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> requests(argv + 1, argv + argc);
    auto runtime = async::Runtime::start({1, 1});
    if (!runtime) {
        std::cerr << "client: " << runtime.error() << '\n';
        return 1;
    }
    auto answer = (*runtime)->block_on(ask_in_time(std::move(requests)));
    (*runtime)->shutdown();
    if (!answer) {
        std::cerr << "client: " << answer.error() << '\n';
        return 1;
    }
    std::cout << *answer << '\n';
    return 0;
}
