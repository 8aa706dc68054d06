/*
 * Checks how ChildTable tracks children: the stop sender can be taken only once, kill calls reach
 * only children not yet marked exited, and output stays readable after a child ends. Each child is
 * added with its own output ring and process group. The table keeps the output of only the latest
 * ended child for each program name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "zolve/service/linux/children/child_table.hpp"

namespace zolve::platform_linux {
namespace {

// Builds a ring holding one line, so each child's recent output can be told apart by its id.
std::shared_ptr<OutputRing> ring_with(const std::string& line) {
    auto ring = std::make_shared<OutputRing>();
    ring->push(line);
    return ring;
}

// Adds child `id` with a fresh oneshot sender, output "out <id>" and process group `group`.
void add(ChildTable& table, platform::ChildId id, int group) {
    auto channel = async::oneshot<StopAck>();
    table.insert(id, std::move(channel.first), ring_with("out " + std::to_string(id)), group);
}

TEST(ChildTable, RemembersOneEndedChildPerProgram) {
    ChildTable table;
    add(table, 1, 100);
    add(table, 2, 200);
    add(table, 3, 300);
    table.record_ended("zolve-core", 1);
    table.record_ended("hev-socks5-tunnel", 2);
    EXPECT_EQ(table.recent_output(1), std::vector<std::string>{"out 1"});

    // A second "zolve-core" ending drops child 1's output and keeps child 3's; child 2 stays
    // because its program differs.
    table.record_ended("zolve-core", 3);
    EXPECT_TRUE(table.recent_output(1).empty());
    EXPECT_EQ(table.recent_output(2), std::vector<std::string>{"out 2"});
    EXPECT_EQ(table.recent_output(3), std::vector<std::string>{"out 3"});
    EXPECT_TRUE(table.recent_output(9).empty());
}

TEST(ChildTable, StopSenderIsTakenOnce) {
    ChildTable table;
    add(table, 1, 100);
    EXPECT_TRUE(table.take_stop(1).has_value());
    EXPECT_FALSE(table.take_stop(1).has_value());
    EXPECT_FALSE(table.take_stop(2).has_value());
}

TEST(ChildTable, KillsOnlyChildrenThatHaveNotExited) {
    ChildTable table;
    add(table, 1, 100);
    add(table, 2, 200);
    add(table, 3, 300);
    // False here because child 2 was never killed before it exited.
    EXPECT_FALSE(table.mark_exited(2));  // exited by itself

    std::vector<int> killed;
    auto kill = [&killed](int group) {
        killed.push_back(group);
    };
    // Child 1 is running, so kill gets group 100; child 2 has exited, so nothing is called.
    EXPECT_TRUE(table.kill_running(1, kill));
    EXPECT_FALSE(table.kill_running(2, kill));
    EXPECT_TRUE(table.mark_exited(1));
    EXPECT_FALSE(table.kill_running(1, kill));
    // Only child 3 is still running, so `killed` ends as {100, 300}.
    table.kill_all_running(kill);
    EXPECT_EQ(killed, (std::vector<int>{100, 300}));
    EXPECT_TRUE(table.mark_exited(3));
}

}  // namespace
}  // namespace zolve::platform_linux
