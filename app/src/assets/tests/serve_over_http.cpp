// Serves the sample front end from the asset table over plain HTTP on a
// loopback port, with the security policy as a response header, so that a
// real browser can load the page the way the web view does. Prints the port,
// then answers until it is killed. Test tool only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "zolve/assets/asset_server.hpp"
#include "zolve/assets/fixture_assets.hpp"

namespace {

std::string request_path(const std::string& request) {
    // "GET /path?query HTTP/1.1"
    const std::size_t start = request.find(' ');
    if (start == std::string::npos) {
        return "/";
    }
    const std::size_t end = request.find_first_of(" ?#", start + 1);
    return request.substr(start + 1,
                          end == std::string::npos ? std::string::npos : end - start - 1);
}

void answer(int client, const zolve::assets::AssetServer& server) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string response;
    if (const auto served = server.serve(request_path(request))) {
        response = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(served->content_type) +
                   "\r\nContent-Length: " + std::to_string(served->body.size()) + "\r\n";
        if (served->security_policy) {
            response += "Content-Security-Policy: " + *served->security_policy + "\r\n";
        }
        response += "Connection: close\r\n\r\n" + served->body;
    } else {
        response = "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n";
    }
    for (std::size_t sent = 0; sent < response.size();) {
        const ssize_t wrote = write(client, response.data() + sent, response.size() - sent);
        if (wrote <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

int main() {
    const auto& table = zolve::assets::fixture_assets();
    const zolve::assets::AssetServer server(table, table.release_policy);

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("serve_over_http");
        return 1;
    }
    std::printf("%u\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) {
            continue;
        }
        answer(client, server);
        close(client);
    }
}
