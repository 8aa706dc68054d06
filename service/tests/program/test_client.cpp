// Stands where the desktop program stands: copied as `zolve-desktop` into the
// service's folder, it opens the socket the way the desktop program does
// (the server must be root and the process of the pid file).
//
//   zolve-desktop [--until TEXT]... [--within SECONDS] [REQUEST_LINE]...
//
// Request lines given as arguments are sent in order, each after the answer
// to the one before. Without --until a status request follows them and its
// answer line is printed. With --until every line the service sends (answers
// and events) is printed as it comes, and after the requests the client keeps
// reading until, for each TEXT in turn, an event line holding it has come.
// Everything must happen within SECONDS (10 unless told).

#include <charconv>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zolve/base/async/runtime.hpp"
#include "zolve/base/time/timeout.hpp"
#include "zolve/vpn/unix_socket_connector.hpp"

namespace {

using namespace zolve;
using namespace std::chrono_literals;

struct Plan {
    std::vector<std::string> requests;
    std::vector<std::string> awaited_events;
    std::chrono::seconds within = 10s;
    bool follow() const { return !awaited_events.empty(); }
};

bool is_event(std::string_view line) {
    return line.find("\"kind\":\"event\"") != std::string_view::npos;
}

// Reads the service's lines; every event line is matched against the awaited
// texts as it comes, whether a request's answer or an event is being read.
class Session {
  public:
    Session(vpn::ServiceStream& stream, bool print_all, std::vector<std::string> awaited)
        : stream_(stream), print_all_(print_all), awaited_(std::move(awaited)) {}

    // Reads up to the next response line.
    async::Awaitable<Result<std::string>> next_response() {
        for (;;) {
            auto line = co_await next_line();
            if (!line || !is_event(*line)) {
                co_return line;
            }
        }
    }

    // Reads until every awaited text has come in an event, in turn.
    async::Awaitable<Result<void>> await_events() {
        while (next_awaited_ < awaited_.size()) {
            auto line = co_await next_line();
            if (!line) {
                co_return fail("{} (while awaiting an event with {})", line.error(),
                               awaited_[next_awaited_]);
            }
        }
        co_return ok();
    }

  private:
    async::Awaitable<Result<std::string>> next_line() {
        for (;;) {
            const auto newline = received_.find('\n');
            if (newline != std::string::npos) {
                std::string line = received_.substr(0, newline);
                received_.erase(0, newline + 1);
                if (print_all_) {
                    std::cout << line << std::endl;
                }
                if (is_event(line) && next_awaited_ < awaited_.size() &&
                    line.find(awaited_[next_awaited_]) != std::string::npos) {
                    ++next_awaited_;
                }
                co_return line;
            }
            auto bytes = co_await stream_.read_some();
            if (!bytes) {
                co_return fail("the service closed the connection");
            }
            received_ += *bytes;
        }
    }

    vpn::ServiceStream& stream_;
    bool print_all_;
    std::vector<std::string> awaited_;
    std::size_t next_awaited_ = 0;
    std::string received_;
};

async::Awaitable<Result<std::string>> run(Plan plan) {
    vpn::UnixSocketConnectorOptions options;
    options.identity = std::make_shared<vpn::PidFileServiceIdentity>();
    vpn::UnixSocketConnector connector(std::move(options));
    auto stream = co_await connector.connect();
    if (!stream) {
        co_return fail("connect: {}", stream.error());
    }
    if (!plan.follow()) {
        plan.requests.push_back("{\"id\":1,\"body\":{\"type\":\"status\"}}");
    }
    Session session(**stream, plan.follow(), plan.awaited_events);
    Result<std::string> answer = std::string();
    for (auto& request : plan.requests) {
        const bool wrote = co_await (*stream)->write_all(request + "\n");
        if (!wrote) {
            co_return fail("the request could not be written");
        }
        answer = co_await session.next_response();
        if (!answer) {
            co_return answer;
        }
    }
    auto awaited = co_await session.await_events();
    if (!awaited) {
        co_return fail(std::move(awaited.error()));
    }
    co_return plan.follow() ? std::string() : std::move(*answer);
}

async::Awaitable<Result<std::string>> run_in_time(Plan plan) {
    const auto within = plan.within;
    auto answer = co_await time::timeout(*time::real_time(), within, run(std::move(plan)));
    if (!answer) {
        co_return fail("not done within {} s", within.count());
    }
    co_return std::move(*answer);
}

Result<Plan> read_plan(int argc, char** argv) {
    Plan plan;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--until" && has_value) {
            plan.awaited_events.emplace_back(args[++i]);
        } else if (args[i] == "--within" && has_value) {
            const std::string_view value = args[++i];
            long seconds = 0;
            const auto [end, error] = std::from_chars(value.begin(), value.end(), seconds);
            if (error != std::errc() || end != value.end() || seconds <= 0) {
                return fail("--within wants a whole number of seconds, not {}", value);
            }
            plan.within = std::chrono::seconds(seconds);
        } else if (args[i].starts_with("--")) {
            return fail("unknown option {}", args[i]);
        } else {
            plan.requests.emplace_back(args[i]);
        }
    }
    return plan;
}

}  // namespace

int main(int argc, char** argv) {
    auto plan = read_plan(argc, argv);
    if (!plan) {
        std::cerr << "client: " << plan.error() << '\n';
        return 2;
    }
    auto runtime = async::Runtime::start({1, 1});
    if (!runtime) {
        std::cerr << "client: " << runtime.error() << '\n';
        return 1;
    }
    auto answer = (*runtime)->block_on(run_in_time(std::move(*plan)));
    (*runtime)->shutdown();
    if (!answer) {
        std::cerr << "client: " << answer.error() << '\n';
        return 1;
    }
    if (!answer->empty()) {
        std::cout << *answer << '\n';
    }
    return 0;
}
