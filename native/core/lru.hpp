// A least-recently-used cache: a recency list plus a hash map into it.
//
// A lookup promotes its entry to most-recently-used (so it is a write: callers
// sharing a cache between threads lock it exclusively); inserting under a
// present key replaces the value and promotes it; inserting a new key into a
// full cache evicts the least-recently-used entry first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

#include "core/alloc.hpp"

namespace orvenna::core {

template <class K, class V, class Hash = std::hash<K>, class Eq = std::equal_to<K>>
class LruCache {
public:
    // Capacity at least 1. The map is sized for the capacity up front, within
    // reason: a huge capacity must not reserve memory it will never use.
    explicit LruCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
        index_.reserve(std::min<std::size_t>(capacity_, kReserveLimit));
    }

    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t size() const noexcept { return index_.size(); }

    // The value under `key`, promoted to most-recently-used; nullptr when absent.
    V* get(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->second;
    }

    void insert(const K& key, V value) {
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->second = std::move(value);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        if (index_.size() >= capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(key, std::move(value));
        index_.emplace(key, order_.begin());
    }

    bool erase(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        order_.erase(it->second);
        index_.erase(it);
        return true;
    }

    void clear() {
        index_.clear();
        order_.clear();
    }

private:
    static constexpr std::size_t kReserveLimit = 4096;
    using Entry = std::pair<K, V>;
    using Order = std::list<Entry, mi_allocator<Entry>>;
    using Index = std::unordered_map<K, typename Order::iterator, Hash, Eq,
                                     mi_allocator<std::pair<const K, typename Order::iterator>>>;
    std::size_t capacity_;
    Order order_;
    Index index_;
};

}  // namespace orvenna::core
