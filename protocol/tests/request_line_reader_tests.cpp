/*
 * Tests RequestLineReader, which takes a byte stream through feed and finish. Each call to next
 * gives one outcome (IncomingRequest, BlankLine, InvalidRequestLine, RequestLineTooLong or
 * EndOfStream), or nullopt when it needs more bytes. The helper read_all drives the reader the way
 * a connection would: it feeds fixed-size chunks and drains outcomes after each one, so the same
 * stream can be checked under several chunkings. The cases cover splitting on line feeds with an
 * optional carriage return, a final line with no line feed, lines at and one past
 * kMaxRequestLineBytes, and the reader refusing everything after a too-long line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolve/protocol/request_line_reader.hpp"

namespace zolve::protocol {
namespace {

// The fixed text around the padding of a saveConfig line; the tests subtract both sizes to get the
// configJson length.
constexpr std::string_view kSaveHead = R"({"id":3,"body":{"type":"saveConfig","configJson":")";
constexpr std::string_view kSaveTail = R"("}})";

// A saveConfig line of exactly `size` bytes, without its line feed.
std::string save_config_line_of(std::size_t size) {
    // Requires size to be at least the head plus the tail. For kLimit the filler is kLimit minus
    // both parts, which is the length checked on the parsed config_json.
    return std::string(kSaveHead) + std::string(size - kSaveHead.size() - kSaveTail.size(), 'a') +
           std::string(kSaveTail);
}

// Feeds `stream` in chunks of `chunk` bytes (pulling outcomes whenever the
// reader asks for more), then ends the stream and collects the rest.
std::vector<RequestLineOutcome> read_all(std::string_view stream, std::size_t chunk,
                                         bool end_of_stream = true) {
    RequestLineReader reader;
    std::vector<RequestLineOutcome> outcomes;
    auto drain = [&] {
        while (auto outcome = reader.next()) {
            const bool last = std::holds_alternative<EndOfStream>(*outcome) ||
                              std::holds_alternative<RequestLineTooLong>(*outcome);
            outcomes.push_back(std::move(*outcome));
            // EndOfStream and RequestLineTooLong end the list: read_all returns at once and feeds
            // no more bytes, so nothing can follow them.
            if (last) return true;
        }
        return false;
    };
    // substr clips the last chunk to what remains, so the chunk size need not divide the stream
    // size.
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        reader.feed(stream.substr(at, chunk));
        if (drain()) return outcomes;
    }
    // Without finish, an unterminated tail stays buffered and no EndOfStream is produced; the
    // over-limit case with no line feed relies on this.
    if (end_of_stream) {
        reader.finish();
        drain();
    }
    return outcomes;
}

bool is_request(const RequestLineOutcome& outcome, std::uint64_t id) {
    const auto* request = std::get_if<IncomingRequest>(&outcome);
    return request != nullptr && request->id == id;
}

TEST(RequestLineReaderTest, SplitsTheStreamIntoLinesWhateverTheChunks) {
    // Six lines give seven outcomes once the end is added. The empty line and the whitespace-only
    // line with a carriage return both count as blank. "not json" is invalid with id 0. The
    // carriage return before the line feed of request 2 is accepted.
    const std::string stream =
        "{\"id\":1,\"body\":{\"type\":\"status\"}}\n"
        "\n"
        "  \t \r\n"
        "not json\n"
        "{\"id\":2,\"body\":{\"type\":\"start\"}}\r\n"
        "{\"id\":3,\"body\":{\"type\":\"stop\"}}";
    // One-byte chunks split every token, 7 splits lines at varying points, and the full size feeds
    // everything at once; all three must give the same outcomes.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, stream.size()}) {
        SCOPED_TRACE(chunk);
        const auto outcomes = read_all(stream, chunk);
        ASSERT_EQ(outcomes.size(), 7U);
        EXPECT_TRUE(is_request(outcomes[0], 1));
        EXPECT_EQ(outcomes[1], RequestLineOutcome{BlankLine{}});
        EXPECT_EQ(outcomes[2], RequestLineOutcome{BlankLine{}});
        ASSERT_TRUE(std::holds_alternative<InvalidRequestLine>(outcomes[3]));
        EXPECT_EQ(std::get<InvalidRequestLine>(outcomes[3]).id, 0U);
        EXPECT_TRUE(is_request(outcomes[4], 2));
        // The last line may end with the stream instead of a line feed.
        EXPECT_TRUE(is_request(outcomes[5], 3));
        EXPECT_EQ(outcomes[6], RequestLineOutcome{EndOfStream{}});
    }
}

TEST(RequestLineReaderTest, WaitsForMoreBytesUntilALineOrTheEndArrives) {
    RequestLineReader reader;
    EXPECT_EQ(reader.next(), std::nullopt);
    reader.feed("{\"id\":1,\"body\":{\"type\":");
    // A partial line yields nothing yet and stays buffered.
    EXPECT_EQ(reader.next(), std::nullopt);
    reader.feed("\"status\"}}\n{\"id\"");
    // Only the completed first line comes out; the trailing fragment waits for more bytes.
    const auto first = reader.next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(is_request(*first, 1));
    EXPECT_EQ(reader.next(), std::nullopt);
    reader.finish();
    // After finish, the buffered fragment is handed over as a line of its own and fails to parse.
    const auto cut_off = reader.next();
    ASSERT_TRUE(cut_off);
    EXPECT_TRUE(std::holds_alternative<InvalidRequestLine>(*cut_off));
    EXPECT_EQ(reader.next(), RequestLineOutcome{EndOfStream{}});
    // EndOfStream repeats on every later call rather than changing to nullopt.
    EXPECT_EQ(reader.next(), RequestLineOutcome{EndOfStream{}});
}

TEST(RequestLineReaderTest, AcceptsLinesUpToTheLimitAndRefusesLongerOnes) {
    constexpr std::size_t kLimit = kMaxRequestLineBytes;
    // Pins the limit, since the refusal text below spells the same number out.
    static_assert(kLimit == 1048576);
    const std::string at_limit = save_config_line_of(kLimit);
    const std::string over_limit = save_config_line_of(kLimit + 1);
    const std::string next = "{\"id\":4,\"body\":{\"type\":\"status\"}}\n";
    struct Case {
        std::string_view name;
        std::string stream;
        bool end_of_stream;
        bool too_long;
        bool then_next = false;
    };
    const Case cases[] = {
        {"limit, then a line feed", at_limit + "\n" + next, true, false, true},
        {"limit, then the end", at_limit, true, false},
        {"limit + 1 and more, no line feed", over_limit + next, false, true},
        {"limit + 1, then a line feed", over_limit + "\n" + next, true, true},
        {"limit + 1, then the end", over_limit, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 65536 divides 1048576 evenly, but 8191 does not, so the limit falls at a chunk edge in
        // one run and mid-chunk in the other.
        for (const std::size_t chunk : {std::size_t{65536}, std::size_t{8191}}) {
            const auto outcomes = read_all(c.stream, chunk, c.end_of_stream);
            ASSERT_FALSE(outcomes.empty());
            // Too long gives exactly one outcome: read_all stops there, so no EndOfStream and no
            // following request appear.
            if (c.too_long) {
                // The answer, and nothing more read from this client.
                ASSERT_EQ(outcomes.size(), 1U);
                ASSERT_EQ(outcomes[0], RequestLineOutcome{RequestLineTooLong{}});
                // The refusal answer carries id 0, because the oversized line's own id is never
                // read.
                EXPECT_EQ(
                    std::get<RequestLineTooLong>(outcomes[0]).answer(),
                    (ResponseEnvelope{0, response::Error{"request longer than 1048576 bytes"}}));
            } else {
                ASSERT_TRUE(is_request(outcomes[0], 3));
                const auto& save = std::get<IncomingRequest>(outcomes[0]);
                EXPECT_EQ(std::get<request::SaveConfig>(save.request).config_json.size(),
                          kLimit - kSaveHead.size() - kSaveTail.size());
                // The request and the end give two outcomes, or three when the status line with id
                // 4 follows.
                ASSERT_EQ(outcomes.size(), c.then_next ? 3U : 2U);
                if (c.then_next) {
                    EXPECT_TRUE(is_request(outcomes[1], 4));
                }
                EXPECT_EQ(outcomes.back(), RequestLineOutcome{EndOfStream{}});
            }
        }
    }
}

TEST(RequestLineReaderTest, AfterTooLongNothingMoreIsRead) {
    RequestLineReader reader;
    // One byte over the limit with no line feed at all is enough to trigger the refusal.
    reader.feed(std::string(kMaxRequestLineBytes + 1, ' '));
    EXPECT_EQ(reader.next(), RequestLineOutcome{RequestLineTooLong{}});
    reader.feed("{\"id\":1,\"body\":{\"type\":\"stop\"}}\n");
    // The complete line fed after the refusal is ignored; the reader only reports the end.
    EXPECT_EQ(reader.next(), RequestLineOutcome{EndOfStream{}});
}

}  // namespace
}  // namespace zolve::protocol
