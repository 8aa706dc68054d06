#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace zolve::dns {

// A map with a capacity that evicts the least recently used entry. Debian
// ships no maintained C++ LRU container (Boost.Compute's is a private detail
// without resizing), so this is ours: a recency list plus an index into it.
// Not thread-safe; the owner guards it.
template <typename Key, typename Value, typename Hash = std::hash<Key>>
class LruCache {
  public:
    // A capacity of 0 is raised to 1: the cache always holds the last store.
    explicit LruCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    LruCache(const LruCache&) = delete;
    LruCache& operator=(const LruCache&) = delete;

    // The entry for `key`, made the most recently used; nullptr when absent.
    // The pointer stays valid until the next store, removal or resize.
    Value* get(const Key& key) {
        auto found = index_.find(key);
        if (found == index_.end()) {
            return nullptr;
        }
        order_.splice(order_.begin(), order_, found->second);
        return &found->second->second;
    }

    // Stores or replaces the entry for `key` as the most recently used,
    // evicting the least recently used one when a new key meets a full cache.
    void put(const Key& key, Value value) {
        auto found = index_.find(key);
        if (found != index_.end()) {
            found->second->second = std::move(value);
            order_.splice(order_.begin(), order_, found->second);
            return;
        }
        if (order_.size() >= capacity_) {
            evict_oldest();
        }
        order_.emplace_front(key, std::move(value));
        index_.emplace(key, order_.begin());
    }

    // Changes the capacity (0 counts as 1) and drops least recently used
    // entries until the cache fits.
    void set_capacity(std::size_t capacity) {
        capacity_ = capacity == 0 ? 1 : capacity;
        while (order_.size() > capacity_) {
            evict_oldest();
        }
    }

    // Whether `key` is present, without touching its recency.
    bool contains(const Key& key) const { return index_.contains(key); }

    std::size_t size() const { return order_.size(); }
    std::size_t capacity() const { return capacity_; }

  private:
    using Entry = std::pair<Key, Value>;

    void evict_oldest() {
        index_.erase(order_.back().first);
        order_.pop_back();
    }

    std::size_t capacity_;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
};

}  // namespace zolve::dns
