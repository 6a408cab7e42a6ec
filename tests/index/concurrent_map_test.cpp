/*
 * Stress-tests ConcurrentMap and ConcurrentSet from many threads at once. run_stress releases
 * writers and readers together through a latch. Writers churn their own keys, contend on a few
 * shared keys and race on one insert_if_absent per round; readers choose keys pseudo-randomly and
 * call every read method. Each stored value carries its own checksum, so a torn read counts as
 * malformed. After the threads join, the test checks each writer's final keys, exactly one winner
 * per round, and that size, keys and for_each agree.
 */
#include "index/concurrent_map.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../support/concurrent_suite.hpp"

TAVRIK_CONCURRENT_SUITE(ConcurrentMap);
TAVRIK_CONCURRENT_SUITE(ConcurrentSet);

namespace tavrik {
namespace {

// A value whose parts depend on each other, so a torn or stale-half read shows.
using Value = std::vector<uint64_t>;

// For example, seq 2 gives {2, 7, ~2}; well_formed recomputes both derived parts from v[0].
Value make_value(uint64_t seq) { return {seq, seq * 3 + 1, ~seq}; }
bool well_formed(const Value& v) { return v.size() == 3 && v[1] == v[0] * 3 + 1 && v[2] == ~v[0]; }

constexpr int kWriters = 4;
constexpr int kReaders = 4;
constexpr int kRounds = 150;
constexpr int kOwnKeys = 32;
constexpr int kSharedKeys = 8;

std::string own_key(int writer, int i) { return fmt::format("w{}/k{}", writer, i); }
std::string shared_key(int j) { return fmt::format("shared/{}", j); }
std::string once_key(int round) { return fmt::format("once/{}", round); }
// Final values start at 1,000,000, above any in-round value (at most 149*100+31 = 14931). For
// example, writer 2 and key 5 give 1,002,005.
uint64_t final_seq(int writer, int i) { return 1'000'000u + static_cast<uint64_t>(writer) * 1000u + i; }

template <typename Map>
void run_stress() {
    Map map;
    // Per round, once_wins counts the successful insert_if_absent calls and once_winner records
    // which writer made one.
    std::array<std::atomic<int>, kRounds> once_wins{};
    std::array<std::atomic<int>, kRounds> once_winner{};
    std::atomic<int> malformed{0};
    // The count covers every thread, so no thread starts until all have been created.
    std::latch start(kWriters + kReaders);

    auto writer = [&](int w) {
        start.arrive_and_wait();
        for (int r = 0; r < kRounds; ++r) {
            for (int i = 0; i < kOwnKeys; ++i) {
                map.insert(own_key(w, i), make_value(static_cast<uint64_t>(r) * 100 + i));
                // Removes about a third of the own keys each round, so readers see keys come and
                // go.
                if ((i + r) % 3 == 0) map.remove(own_key(w, i));
            }
            // The shared key rotates with the round and the writer. For r=0 and w=1, the writer
            // inserts shared/1, removes shared/2 and conditionally inserts shared/3.
            const int j = (r + w) % kSharedKeys;
            map.insert(shared_key(j), make_value(static_cast<uint64_t>(w)));
            if (auto taken = map.remove(shared_key((j + 1) % kSharedKeys)); taken && !well_formed(*taken)) ++malformed;
            map.insert_if_absent(shared_key((j + 2) % kSharedKeys), make_value(7));
            // A true result means this writer's value was stored. Across all writers only one such
            // call per round should return true.
            if (map.insert_if_absent(once_key(r), make_value(static_cast<uint64_t>(w)))) {
                ++once_wins[r];
                once_winner[r] = w;
            }
        }
        // Only the owning writer touches its own keys, so after this last pass their state is
        // fixed: the final_seq value, or gone when i % 4 == 3.
        for (int i = 0; i < kOwnKeys; ++i) {
            map.insert(own_key(w, i), make_value(final_seq(w, i)));
            if (i % 4 == 3) map.remove(own_key(w, i));
        }
    };

    auto reader = [&](int id) {
        start.arrive_and_wait();
        uint64_t state = 0x9E3779B97F4A7C15u * static_cast<uint64_t>(id + 1);
        for (int n = 0; n < 4000; ++n) {
            // A linear congruential step gives each reader its own repeatable key sequence, seeded
            // by its id.
            state = state * 6364136223846793005u + 1442695040888963407u;
            // Pick 0 chooses a shared key, pick 1 a once key, and picks 2 and 3 an own key, so own
            // keys get about half the reads.
            const int pick = static_cast<int>((state >> 33) % 4);
            const std::string key = pick == 0   ? shared_key(static_cast<int>(state % kSharedKeys))
                                    : pick == 1 ? once_key(static_cast<int>(state % kRounds))
                                                : own_key(static_cast<int>(state % kWriters),
                                                          static_cast<int>((state >> 8) % kOwnKeys));
            if (auto v = map.get(key); v && !well_formed(*v)) ++malformed;
            map.with(key, [&](const Value& v) {
                if (!well_formed(v)) ++malformed;
            });
            (void)map.contains(key);
            // Whole-map scans run only every 64th iteration because they cost far more than
            // single-key reads.
            if (n % 64 == 0) {
                for (const std::string& k : map.keys())
                    if (k.empty()) ++malformed;
                map.for_each([&](const std::string&, const Value& v) {
                    if (!well_formed(v)) ++malformed;
                });
                (void)map.size();
            }
        }
    };

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) threads.emplace_back(writer, w);
    for (int r = 0; r < kReaders; ++r) threads.emplace_back(reader, r);
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(malformed.load(), 0);
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kOwnKeys; ++i) {
            SCOPED_TRACE(own_key(w, i));
            if (i % 4 == 3) {
                EXPECT_FALSE(map.contains(own_key(w, i)));
            } else {
                EXPECT_EQ(map.get(own_key(w, i)), make_value(final_seq(w, i)));
            }
        }
    }
    for (int r = 0; r < kRounds; ++r) {
        SCOPED_TRACE(once_key(r));
        EXPECT_EQ(once_wins[r].load(), 1);
        // The stored value must be the winner's, so a losing insert_if_absent never overwrote it.
        EXPECT_EQ(map.get(once_key(r)), make_value(static_cast<uint64_t>(once_winner[r].load())));
    }

    std::size_t visited = 0;
    map.for_each([&](const std::string&, const Value& v) {
        ++visited;
        EXPECT_TRUE(well_formed(v));
    });
    // Once the threads have quiesced, for_each, keys() and size() must all count the same entries.
    EXPECT_EQ(visited, map.size());
    EXPECT_EQ(map.keys().size(), map.size());
    // Own keys left, one key per round, and whichever shared keys survived.
    const std::size_t fixed = kWriters * kOwnKeys * 3 / 4 + kRounds;
    EXPECT_GE(map.size(), fixed);
    EXPECT_LE(map.size(), fixed + kSharedKeys);
}

TEST(ConcurrentMap, WritersAndReadersOnManyShards) { run_stress<ConcurrentMap<Value>>(); }

// A single shard forces every key to contend on one lock.
TEST(ConcurrentMap, WritersAndReadersOnOneShard) { run_stress<ConcurrentMap<Value, 1>>(); }

// Each thread inserts and removes its own keys on one shared shard; every
// answer must say whether the key was there before.
TEST(ConcurrentSet, InsertAndRemoveAnswerWhetherTheKeyWasThere) {
    ConcurrentSet<1> set;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&set, &wrong, w] {
            for (int i = 0; i < kOwnKeys; ++i) {
                const std::string key = own_key(w, i);
                // The first insert must report a new key, the second must report it already there,
                // and the key must then be present.
                if (!set.insert(key) || set.insert(key) || !set.contains(key)) ++wrong;
                // Even-numbered keys are removed twice. Only the first remove may succeed, and the
                // key must be gone afterward.
                if (i % 2 == 0 && (!set.remove(key) || set.remove(key) || set.contains(key))) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int w = 0; w < kWriters; ++w) {
        // Each writer's keys are disjoint, so exactly the odd-numbered ones remain.
        for (int i = 0; i < kOwnKeys; ++i) EXPECT_EQ(set.contains(own_key(w, i)), i % 2 == 1);
    }
}

}  // namespace
}  // namespace tavrik
