// post_to_main_thread from another thread while the GTK thread is not
// turning its loop (as between two of its turns): the work waits for the
// loop, and runs there in the order posted.

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zolve/shell/main_thread.hpp"

namespace zolve::shell {
namespace {

TEST(PostToMainThread, RunsOnTheLoopsThreadInTheOrderPosted) {
    constexpr int kPosts = 100;
    const std::thread::id loop_thread = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i) {
            post_to_main_thread([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    poster.join();
    EXPECT_TRUE(order.empty()) << "work ran before the loop turned";
    while (order.size() < kPosts) {
        g_main_context_iteration(nullptr, TRUE);
    }
    std::vector<int> expected;
    for (int i = 0; i < kPosts; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(threads, std::vector<std::thread::id>(kPosts, loop_thread));
}

}  // namespace
}  // namespace zolve::shell
