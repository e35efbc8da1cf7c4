// The find-or-claim protocol shared by the shader and compute caches, raced by plain threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "orvo/system/shared_cache.h"

namespace orvo::system {
namespace {

struct fake_cache {
    std::unordered_map<std::string, int> stored;
    std::unordered_set<std::string> pending;
    std::mutex mutex;
    std::condition_variable cv;
    std::unordered_set<int> live; // guarded by mutex, like a pool's generations would be
    int refs = 0;                 // guarded by mutex

    shared_cache_ref<int> ref() { return {stored, pending, mutex, cv}; }
};

struct race_result {
    int claims = 0;
    int hits = 0;
    int failures = 0;
};

// threads callers ask for one key at once; the first `failing` creators give up without a handle.
race_result race(fake_cache& c, int threads, int failing) {
    std::atomic<int> claims{0}, hits{0}, failures{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            const std::string key = "key";
            for (;;) {
                int h = 0;
                const auto r = find_or_claim(
                    c.ref(), key, true, [&](int v) { return c.live.count(v) != 0; }, [&](int) { ++c.refs; }, h);
                if (r == shared_cache_result::hit) {
                    ++hits;
                    return;
                }
                shared_cache_claim<int> claim(c.ref(), key);
                if (claims.fetch_add(1) < failing) {
                    ++failures;
                    continue; // the claim is abandoned here; this thread asks again
                }
                {
                    std::lock_guard lock(c.mutex);
                    c.live.insert(7);
                    c.refs = 1;
                }
                claim.publish(7);
                return;
            }
        });
    for (auto& t : pool)
        t.join();
    return {claims.load(), hits.load(), failures.load()};
}

TEST(shared_cache, concurrent_askers_create_a_key_once_and_share_it) {
    struct row {
        const char* name;
        int failing;
    };
    for (const row r : {row{"first creation succeeds", 0}, row{"two creations fail first", 2}}) {
        fake_cache c;
        const race_result got = race(c, 8, r.failing);
        EXPECT_EQ(got.claims, r.failing + 1) << r.name;
        EXPECT_EQ(got.failures, r.failing) << r.name;
        EXPECT_EQ(got.hits, 7) << r.name; // failed creators ask again: they hit or create it
        EXPECT_EQ(c.refs, 8) << r.name;
        EXPECT_TRUE(c.pending.empty()) << r.name;
        EXPECT_EQ(c.stored.at("key"), 7) << r.name;
    }
}

TEST(shared_cache, a_stale_entry_is_dropped_and_a_caller_that_may_not_create_is_refused) {
    fake_cache c;
    c.stored["key"] = 3; // not live
    int h = 0;
    const auto live = [&](int v) { return c.live.count(v) != 0; };
    const auto hit = [&](int) { ++c.refs; };
    EXPECT_EQ(find_or_claim(c.ref(), "key", false, live, hit, h), shared_cache_result::refused);
    EXPECT_TRUE(c.stored.empty());
    EXPECT_TRUE(c.pending.empty());
    EXPECT_EQ(find_or_claim(c.ref(), "key", true, live, hit, h), shared_cache_result::claimed);
    {
        shared_cache_claim<int> claim(c.ref(), "key");
        claim.publish(0); // a zero handle is never stored
    }
    EXPECT_TRUE(c.stored.empty());
    EXPECT_TRUE(c.pending.empty());
    EXPECT_EQ(h, 0);
}

} // namespace
} // namespace orvo::system
