/*
 * Tests write_client_lines, which turns a client's answer queue and its event broadcast
 * subscription into written lines. Answers already waiting go out before events already waiting.
 * Once the answer queue is closed and empty, the writer finishes the waiting events and ends. A
 * receiver that fell behind the broadcast gets one status line from the current-status callback in
 * place of what it lost. A failed write ends the writer without a log line. RecordingStream plays
 * the client, and WriterRun wires a 64-slot broadcast and an unbounded answer queue into one
 * writer on virtual time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolve/base/async/test_runtime.hpp"
#include "zolve/protocol/line_writer.hpp"
#include "zolve/service/log/log.hpp"
#include "zolve/service/request_server/client_writer.hpp"

namespace zolve::service {
namespace {

using protocol::Event;
using protocol::ResponseEnvelope;
using protocol::VpnStatus;

// Records every line; refuses writes after `accepted` of them.
class RecordingStream final : public ClientStream {
  public:
    // `accepted` counts lines, and its SIZE_MAX default leaves writes unlimited; once that many
    // lines are kept, every further write fails.
    explicit RecordingStream(std::size_t accepted = SIZE_MAX) : accepted_(accepted) {}
    async::Awaitable<std::optional<std::string>> read_some() override { co_return std::nullopt; }
    async::Awaitable<bool> write_all(std::string bytes) override {
        if (lines.size() >= accepted_) {
            co_return false;
        }
        lines.push_back(std::move(bytes));
        co_return true;
    }
    std::vector<std::string> lines;

  private:
    std::size_t accepted_;
};

// The expected lines come from the same protocol writers, so the checks compare exact bytes
// without spelling them out.
std::string status_line(VpnStatus status) {
    return protocol::write_event_line(protocol::event::Status{status});
}

std::string ok_line(std::uint64_t id) {
    return protocol::write_response_line({id, protocol::response::Ok{}});
}

struct WriterRun {
    async::TestRuntime runtime;
    // The broadcast keeps 64 events; a receiver more than that far behind loses the oldest.
    async::BroadcastSender<Event> events{64};
    async::BroadcastReceiver<Event> subscription = events.subscribe();
    std::pair<async::QueueSender<ResponseEnvelope>, async::QueueReceiver<ResponseEnvelope>>
        answers = async::unbounded_queue<ResponseEnvelope>();

    void run(RecordingStream& stream) {
        // The current-status callback always reports Connected, which is what a lagging client
        // receives in place of the events it lost.
        runtime.block_on(write_client_lines(stream, std::move(answers.second),
                                            std::move(subscription),
                                            [] { return VpnStatus::Connected; }));
    }
};

TEST(ClientWriter, WaitingAnswersGoBeforeWaitingEventsAndTheWriterEndsOnceNoAnswerCanCome) {
    WriterRun writer;
    writer.events.send(protocol::event::Status{VpnStatus::Connecting});
    writer.answers.first.send({7, protocol::response::Ok{}});
    writer.answers.first.send({8, protocol::response::Ok{}});
    { auto closing = std::move(writer.answers.first); }
    RecordingStream stream;
    writer.run(stream);
    // The event was sent first but waits until the answers are out; then no
    // answer can come any more and the writer is done.
    EXPECT_EQ(stream.lines, (std::vector<std::string>{ok_line(7), ok_line(8),
                                                      status_line(VpnStatus::Connecting)}));
}

// The producer runs while the writer waits. Both events go out as they arrive, the answer follows
// 5 ms later, and closing the queue then ends the writer, giving three lines.
TEST(ClientWriter, EventsFlowWhileAnswersCanStillCome) {
    WriterRun writer;
    auto body = [&]() -> async::Awaitable<void> {
        writer.events.send(protocol::event::Status{VpnStatus::Connecting});
        writer.events.send(protocol::VpnError::error("CONFIG_MISSING", "No"));
        co_await writer.runtime.time()->sleep_for(std::chrono::milliseconds(5));
        writer.answers.first.send({1, protocol::response::Ok{}});
        auto closing = std::move(writer.answers.first);
    };
    auto producer = writer.runtime.spawn(body());
    RecordingStream stream;
    writer.run(stream);
    ASSERT_EQ(stream.lines.size(), 3u);
    EXPECT_EQ(stream.lines[0], status_line(VpnStatus::Connecting));
    EXPECT_EQ(stream.lines[2], ok_line(1));
}

// The 70 Connecting events and one NeedsFreshConfig make 71 sends into a 64-slot broadcast, so the
// receiver lost 71 - 64 = 7, as logged. It gets one Connected line from the callback, then the 64
// kept events: 63 Connecting and the NeedsFreshConfig.
TEST(ClientWriter, AClientThatFellBehindGetsTheCurrentPhaseInPlaceOfWhatItLost) {
    log::LogCapture capture;
    WriterRun writer;
    for (int i = 0; i < 70; ++i) {
        writer.events.send(protocol::event::Status{VpnStatus::Connecting});
    }
    writer.events.send(protocol::event::NeedsFreshConfig{});
    auto body = [&]() -> async::Awaitable<void> {
        co_await writer.runtime.time()->sleep_for(std::chrono::milliseconds(5));
        // Closing the answers 5 ms later is what ends the writer.
        auto closing = std::move(writer.answers.first);
    };
    auto producer = writer.runtime.spawn(body());
    RecordingStream stream;
    writer.run(stream);
    EXPECT_TRUE(capture.contains("client missed 7 events"));
    // One replacement status, then the 63 kept status events and the last one.
    ASSERT_EQ(stream.lines.size(), 65u);
    EXPECT_EQ(stream.lines.front(), status_line(VpnStatus::Connected));
    EXPECT_EQ(stream.lines.back(), protocol::write_event_line(protocol::event::NeedsFreshConfig{}));
}

TEST(ClientWriter, AFailedWriteEndsTheWriterWithoutALogLine) {
    log::LogCapture capture;
    WriterRun writer;
    writer.answers.first.send({1, protocol::response::Ok{}});
    writer.answers.first.send({2, protocol::response::Ok{}});
    // Accepts one line, so writing the second answer fails.
    RecordingStream stream(1);
    // The answer queue stays open: only the failed write can end the writer.
    writer.run(stream);
    EXPECT_EQ(stream.lines, (std::vector<std::string>{ok_line(1)}));
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace zolve::service
