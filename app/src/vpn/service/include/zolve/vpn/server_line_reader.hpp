#pragma once

// Splits the service's byte stream into lines. The service is another
// process, so a line is bounded as the service bounds ours: a line of more
// than kMaxServerLineBytes before its line feed ends the connection.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zolve::vpn {

inline constexpr std::size_t kMaxServerLineBytes = 1048576;

// The line without its line feed and a carriage return before it.
struct ServerLine {
    std::string text;
    friend bool operator==(const ServerLine&, const ServerLine&) = default;
};
struct ServerLineTooLong {
    friend bool operator==(const ServerLineTooLong&, const ServerLineTooLong&) = default;
};
using ServerLineOutcome = std::variant<ServerLine, ServerLineTooLong>;

// Usage: feed() what arrives, then next() until it gives nothing (it needs
// more bytes). After ServerLineTooLong it gives nothing more.
class ServerLineReader {
  public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    std::optional<ServerLineOutcome> next();

  private:
    std::string buffer_;
    std::size_t consumed_ = 0;
    std::size_t scanned_ = 0;
    bool stopped_ = false;
};

}  // namespace zolve::vpn
