/*
 * Tests for LruCache<std::string, int>. When the cache is full, storing a new key evicts the least
 * recently used entry, and a successful get counts as a use. Storing a key that is already present
 * replaces its value and makes it newest without evicting anything. set_capacity shrinks the cache
 * and keeps the newest entries, and a capacity of 0 becomes 1 both in the constructor and in
 * set_capacity.
 */
#include <gtest/gtest.h>

#include <string>

#include "zolve/dns/lru_cache.hpp"

namespace zolve::dns {
namespace {

using Cache = LruCache<std::string, int>;

TEST(LruCache, FullCacheEvictsTheLeastRecentlyUsedAndReadingCountsAsUse) {
    Cache cache(3);
    cache.put("a", 1);
    cache.put("b", 2);
    cache.put("c", 3);
    ASSERT_NE(cache.get("a"), nullptr);  // "b" is now the oldest
    // With a capacity of 3 the order from oldest to newest is b, c, a, so inserting "d" pushes out
    // "b".
    cache.put("d", 4);

    EXPECT_FALSE(cache.contains("b"));
    EXPECT_TRUE(cache.contains("a"));
    EXPECT_TRUE(cache.contains("c"));
    EXPECT_EQ(*cache.get("d"), 4);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.get("b"), nullptr);
}

TEST(LruCache, StoringAPresentKeyReplacesItWithoutEvictingAndMakesItNewest) {
    Cache cache(2);
    cache.put("a", 1);
    cache.put("b", 2);
    cache.put("a", 10);
    EXPECT_EQ(cache.size(), 2u);
    cache.put("c", 3);  // evicts "b", not the re-stored "a"

    EXPECT_EQ(*cache.get("a"), 10);
    EXPECT_FALSE(cache.contains("b"));
}

TEST(LruCache, ShrinkingKeepsTheMostRecentlyUsedEntries) {
    Cache cache(512);
    for (int i = 0; i < 512; ++i) {
        cache.put(std::to_string(i), i);
    }
    ASSERT_NE(cache.get("0"), nullptr);  // oldest becomes newest
    // After the get, the order from oldest to newest is "1".."511" and then "0". Keeping 10
    // entries leaves "0" plus the nine newest puts, 503..511, so "502" is the first one dropped.
    cache.set_capacity(10);

    EXPECT_EQ(cache.size(), 10u);
    EXPECT_TRUE(cache.contains("0"));
    for (int i = 503; i < 512; ++i) {
        EXPECT_TRUE(cache.contains(std::to_string(i))) << i;
    }
    EXPECT_FALSE(cache.contains("502"));
}

TEST(LruCache, CapacityZeroCountsAsOne) {
    Cache cache(0);
    EXPECT_EQ(cache.capacity(), 1u);
    cache.put("a", 1);
    cache.put("b", 2);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.contains("b"));

    cache.set_capacity(4);
    // Shrinking from 4 down to the clamped 1 while only "b" is stored leaves "b" in place.
    cache.set_capacity(0);
    EXPECT_EQ(cache.capacity(), 1u);
    EXPECT_TRUE(cache.contains("b"));
}

}  // namespace
}  // namespace zolve::dns
