#pragma once

// The service's reading of a client's byte stream, one request line at a
// time, kept apart from the socket so every framing rule can be tested on
// plain bytes. The request server feeds what it reads and acts on each
// outcome.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zolve/protocol/envelope.hpp"

namespace zolve::protocol {

// A request line holds at most this many bytes before its line feed.
inline constexpr std::size_t kMaxRequestLineBytes = 1048576;

// The start of every answer (and log line) about a line that does not parse.
inline constexpr std::string_view kInvalidRequestPrefix = "invalid request: ";
// The answer to an over-long line, and the log line that goes with it.
inline constexpr std::string_view kRequestTooLongMessage = "request longer than 1048576 bytes";
inline constexpr std::string_view kRequestTooLongLog = "closing a client: request line too long";

// A line that parsed: perform the request and answer with its id.
struct IncomingRequest {
    std::uint64_t id = 0;
    Request request;
    friend bool operator==(const IncomingRequest&, const IncomingRequest&) = default;
};

// A line that did not parse. `message` is "invalid request: " and the
// reader's description of the fault, which never quotes the line; log it and
// answer with it under `id`. The client stays connected.
struct InvalidRequestLine {
    std::uint64_t id = 0;
    std::string message;
    ResponseEnvelope answer() const { return {id, response::Error{message}}; }
    friend bool operator==(const InvalidRequestLine&, const InvalidRequestLine&) = default;
};

// An empty or all-white-space line: answered with nothing.
struct BlankLine {
    friend bool operator==(const BlankLine&, const BlankLine&) = default;
};

// More than kMaxRequestLineBytes without a line feed. Log kRequestTooLongLog,
// write answer(), then close this client's connection: once the answer is
// out, the connection must end even though the client may still be sending.
struct RequestLineTooLong {
    ResponseEnvelope answer() const {
        return {0, response::Error{std::string(kRequestTooLongMessage)}};
    }
    friend bool operator==(const RequestLineTooLong&, const RequestLineTooLong&) = default;
};

// The client closed its side with no partial line left.
struct EndOfStream {
    friend bool operator==(const EndOfStream&, const EndOfStream&) = default;
};

using RequestLineOutcome =
    std::variant<IncomingRequest, InvalidRequestLine, BlankLine, RequestLineTooLong, EndOfStream>;

// Decodes (lossy UTF-8), trims (Unicode white space) and parses the bytes of
// one line, with or without its line feed.
RequestLineOutcome read_request_line(std::string_view line);

// Splits a client's stream into lines. Usage: feed() what arrives, call
// next() until it returns nullopt (it needs more bytes), and call
// finish() at the end of the stream. After RequestLineTooLong or EndOfStream
// next() keeps returning EndOfStream: nothing more is read from this client.
class RequestLineReader {
  public:
    void feed(std::string_view bytes);
    void finish();
    std::optional<RequestLineOutcome> next();
    // Whether bytes of a line without its line feed wait, once next() has
    // given every whole line.
    bool holds_unfinished_line() const { return !stopped_ && buffer_.size() > consumed_; }
    // The bytes of that line, once next() has given every whole line. The
    // buffer that holds them never grows past one line and one read, and is
    // given back once a long line has been handed out.
    std::size_t unfinished_bytes() const { return stopped_ ? 0 : buffer_.size() - consumed_; }

  private:
    void compact();
    void shrink();

    std::string buffer_;
    // Bytes of buffer_ already handed out as lines.
    std::size_t consumed_ = 0;
    // Bytes after consumed_ already searched for a line feed.
    std::size_t scanned_ = 0;
    bool finished_ = false;
    bool stopped_ = false;
};

}  // namespace zolve::protocol
