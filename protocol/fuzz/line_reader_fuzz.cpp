// Feeds arbitrary bytes to the service's request line reader (in two chunks
// split where the input says) and to the desktop's reader of service lines.
// Every request that parses must survive a write and a second read
// unchanged, and every written line must be one line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zolve/protocol/line_parser.hpp"
#include "zolve/protocol/line_writer.hpp"
#include "zolve/protocol/request_line_reader.hpp"

namespace {

using namespace zolve::protocol;

// Aborting turns any broken rule into a crash, which the fuzzer records with the input that caused
// it.
void require(bool condition) {
    if (!condition) std::abort();
}

void require_one_line(const std::string& line) {
    // The only line feed must be the last byte: "a\n" passes, while "a\nb\n" fails because find
    // returns 1, not 3.
    require(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
}

void check_request_round_trip(const IncomingRequest& incoming) {
    // The envelope is rebuilt from the outcome's own fields, and the defaulted equality then
    // requires every field of every request alternative to survive a write and a read.
    const RequestEnvelope envelope{incoming.id, incoming.request};
    const std::string line = write_request_line(envelope);
    require_one_line(line);
    const auto again = parse_request_envelope(line);
    require(again.has_value() && *again == envelope);
}

void check_outcome(const RequestLineOutcome& outcome) {
    if (const auto* request = std::get_if<IncomingRequest>(&outcome)) {
        check_request_round_trip(*request);
    } else if (const auto* invalid = std::get_if<InvalidRequestLine>(&outcome)) {
        // The answer to a bad line must still be one line, whatever text the reader's fault
        // description holds.
        require(invalid->message.starts_with(kInvalidRequestPrefix));
        require_one_line(write_response_line(invalid->answer()));
    }
}

// `split` lies in 0..size, so either chunk may be empty; substr(split) with split == size feeds
// nothing.
void read_stream(std::string_view bytes, std::size_t split) {
    RequestLineReader reader;
    reader.feed(bytes.substr(0, split));
    bool done = false;
    // Pulls outcomes until next() wants more bytes, or until EndOfStream or RequestLineTooLong has
    // been seen; `done` then stays true, so later drains pull nothing.
    auto drain = [&] {
        while (!done) {
            const auto outcome = reader.next();
            if (!outcome) return;
            check_outcome(*outcome);
            done = std::holds_alternative<EndOfStream>(*outcome) ||
                   std::holds_alternative<RequestLineTooLong>(*outcome);
        }
    };
    drain();
    reader.feed(bytes.substr(split));
    drain();
    reader.finish();
    drain();
    // After finish(), the stream must always have ended with EndOfStream or RequestLineTooLong.
    require(done);
}

void read_server_line(std::string_view bytes) {
    const auto message = parse_server_message(bytes);
    if (!message) return;
    const std::string line = write_server_message_line(*message);
    require_one_line(line);
    const auto again = parse_server_message(line);
    // The text is compared rather than the values, so a second write must reproduce the first line
    // byte for byte.
    require(again.has_value() && write_server_message_line(*again) == line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks the split: data[0] = 7 with size 5 gives 7 % 6 = 1. An empty input
    // never reads data[0].
    const std::size_t split = size == 0 ? 0 : static_cast<std::size_t>(data[0]) % (size + 1);
    read_stream(bytes, split);
    read_server_line(bytes);
    return 0;
}
