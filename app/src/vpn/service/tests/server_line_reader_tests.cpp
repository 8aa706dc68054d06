/*
 * Checks how ServerLineReader splits fed bytes into lines: lines spanning reads, carriage returns
 * dropped, empty lines kept, and the line-length limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolve/vpn/server_line_reader.hpp"

namespace zolve::vpn {
namespace {

// Drains every outcome ready so far, since next returns nothing once no whole line is left.
std::vector<ServerLineOutcome> read_all(ServerLineReader& reader) {
    std::vector<ServerLineOutcome> out;
    while (auto outcome = reader.next()) {
        out.push_back(std::move(*outcome));
    }
    return out;
}

TEST(ServerLineReader, SplitsLinesAcrossReadsAndDropsTheCarriageReturn) {
    ServerLineReader reader;
    reader.feed("{\"a\":1}\r\n{\"b\"");
    EXPECT_EQ(read_all(reader), (std::vector<ServerLineOutcome>{ServerLine{"{\"a\":1}"}}));
    // This completes the first read's unfinished line, and the lone line feed after it gives an
    // empty line.
    reader.feed(":2}\n\n");
    EXPECT_EQ(read_all(reader),
              (std::vector<ServerLineOutcome>{ServerLine{"{\"b\":2}"}, ServerLine{""}}));
}

TEST(ServerLineReader, LongestLineIsAcceptedAndOneByteMoreEndsTheReading) {
    const std::string longest(kMaxServerLineBytes, 'x');
    {
        ServerLineReader reader;
        reader.feed(longest);
        EXPECT_TRUE(read_all(reader).empty());
        reader.feed("\n");
        EXPECT_EQ(read_all(reader), (std::vector<ServerLineOutcome>{ServerLine{longest}}));
    }
    // One byte over the limit, with or without its line feed, yields a single ServerLineTooLong,
    // and even the valid line fed after it is not read.
    for (const std::string& tail : {std::string("x"), std::string("x\n")}) {
        ServerLineReader reader;
        reader.feed(longest);
        reader.feed(tail);
        reader.feed("{}\n");
        EXPECT_EQ(read_all(reader), (std::vector<ServerLineOutcome>{ServerLineTooLong{}}));
    }
}

}  // namespace
}  // namespace zolve::vpn
