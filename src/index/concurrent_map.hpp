// A hash map and a hash set split into shards, each behind its own
// read-write lock. Every operation locks exactly one shard; no reference
// escapes its guard.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrik {

template <typename Value, std::size_t ShardCount = 16>
class ConcurrentMap {
public:
    using Key = std::string;

    // A copy of the value under `key`, or nothing.
    std::optional<Value> get(const Key& key) const {
        const Shard& s = shard_for(key);
        std::shared_lock lock(s.mutex);
        auto it = s.entries.find(key);
        if (it == s.entries.end()) return std::nullopt;
        return it->second;
    }

    // Runs `read` on the value under `key` while its shard is read-locked.
    // Returns false when the key is absent. `read` must not touch this map.
    template <typename F>
    bool with(const Key& key, F&& read) const {
        const Shard& s = shard_for(key);
        std::shared_lock lock(s.mutex);
        auto it = s.entries.find(key);
        if (it == s.entries.end()) return false;
        std::invoke(std::forward<F>(read), it->second);
        return true;
    }

    bool contains(const Key& key) const {
        const Shard& s = shard_for(key);
        std::shared_lock lock(s.mutex);
        return s.entries.count(key) != 0;
    }

    // Stores `value` under `key`, replacing any earlier value.
    void insert(const Key& key, Value value) {
        Shard& s = shard_for(key);
        std::unique_lock lock(s.mutex);
        s.entries.insert_or_assign(key, std::move(value));
    }

    // Stores `value` only when `key` is absent; returns whether it did.
    bool insert_if_absent(const Key& key, Value value) {
        Shard& s = shard_for(key);
        std::unique_lock lock(s.mutex);
        return s.entries.try_emplace(key, std::move(value)).second;
    }

    // Runs `change` on the value under `key`, a default one when the key is
    // absent, while its shard is write-locked; the entry goes when `change`
    // returns false. `change` must not touch this map.
    template <typename F>
    void update(const Key& key, F&& change) {
        Shard& s = shard_for(key);
        std::unique_lock lock(s.mutex);
        auto it = s.entries.try_emplace(key).first;
        if (!std::invoke(std::forward<F>(change), it->second)) s.entries.erase(it);
    }

    // Takes the value out; nothing when the key is absent.
    std::optional<Value> remove(const Key& key) {
        Shard& s = shard_for(key);
        std::unique_lock lock(s.mutex);
        auto it = s.entries.find(key);
        if (it == s.entries.end()) return std::nullopt;
        std::optional<Value> out(std::move(it->second));
        s.entries.erase(it);
        return out;
    }

    // The keys present at the time each shard is visited, one shard at a time.
    std::vector<Key> keys() const {
        std::vector<Key> out;
        for (const Shard& s : shards_) {
            std::shared_lock lock(s.mutex);
            for (const auto& [k, v] : s.entries) out.push_back(k);
        }
        return out;
    }

    // Visits every entry, one shard at a time under its read lock.
    // `visit` must not touch this map.
    template <typename F>
    void for_each(F&& visit) const {
        for (const Shard& s : shards_) {
            std::shared_lock lock(s.mutex);
            for (const auto& [k, v] : s.entries) visit(k, v);
        }
    }

    std::size_t size() const {
        std::size_t n = 0;
        for (const Shard& s : shards_) {
            std::shared_lock lock(s.mutex);
            n += s.entries.size();
        }
        return n;
    }

private:
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<Key, Value> entries;
    };

    Shard& shard_for(const Key& key) { return shards_[std::hash<Key>{}(key) % ShardCount]; }
    const Shard& shard_for(const Key& key) const { return shards_[std::hash<Key>{}(key) % ShardCount]; }

    std::array<Shard, ShardCount> shards_;
};

// A set of strings with the same sharding as ConcurrentMap.
template <std::size_t ShardCount = 16>
class ConcurrentSet {
public:
    using Key = std::string;

    bool contains(const Key& key) const {
        const Shard& s = shard_for(key);
        std::shared_lock lock(s.mutex);
        return s.keys.count(key) != 0;
    }

    // Returns whether `key` was absent.
    bool insert(const Key& key) {
        Shard& s = shard_for(key);
        std::unique_lock lock(s.mutex);
        return s.keys.insert(key).second;
    }

    // Returns whether `key` was present.
    bool remove(const Key& key) {
        Shard& s = shard_for(key);
        std::unique_lock lock(s.mutex);
        return s.keys.erase(key) != 0;
    }

    bool empty() const {
        for (const Shard& s : shards_) {
            std::shared_lock lock(s.mutex);
            if (!s.keys.empty()) return false;
        }
        return true;
    }

    // A copy of every key, one shard at a time.
    std::vector<Key> keys() const {
        std::vector<Key> out;
        for (const Shard& s : shards_) {
            std::shared_lock lock(s.mutex);
            out.insert(out.end(), s.keys.begin(), s.keys.end());
        }
        return out;
    }

private:
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_set<Key> keys;
    };

    Shard& shard_for(const Key& key) { return shards_[std::hash<Key>{}(key) % ShardCount]; }
    const Shard& shard_for(const Key& key) const { return shards_[std::hash<Key>{}(key) % ShardCount]; }

    std::array<Shard, ShardCount> shards_;
};

}  // namespace tavrik
