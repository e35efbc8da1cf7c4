// Texture pool on the null back end: reuse by shape, accounting, limits and age trimming.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "orvo/system/texture_pool.h"
#include "system_services.h"

namespace orvo::system {
namespace {

using pf = texture::pixel_format;

// Fields not set here keep the defaults of texture_desc, so two calls with equal arguments give
// descs with the same pool key.
texture_desc shape(int w, int h, pf f = pf::rgba8_unorm) {
    texture_desc d;
    d.width = w;
    d.height = h;
    d.format = f;
    return d;
}

class texture_pool_test : public ::testing::Test {
protected:
    // The fixture joins pool and resource system only through this pointer; with it set, dropping
    // the last reference to a pooled texture parks it here instead of freeing it.
    void SetUp() override { texture_pool::ptr = &pool; }
    void TearDown() override {
        // Frees the parked textures while the services are still alive, and before the pointer to
        // the pool is cleared.
        pool.release();
        texture_pool::ptr = nullptr;
    }
    // A pooled texture handed back to the pool at frame `frame`.
    texture parked(texture_desc d, std::uint64_t frame = 0) {
        // Set before the release, because the entry is stamped with the frame in which it is
        // handed back; the age tests depend on that stamp.
        svc.render().frame_index = frame;
        // A hit takes an entry out of the pool. Calling parked() twice with one shape therefore
        // leaves one entry, not two, and tests that need several entries vary the shape.
        const texture t = pool.get_texture_async(d);
        svc.resources().release(t);
        return t;
    }
    // Declared before the pool, so it is destroyed after it.
    testing::system_services svc;
    texture_pool pool;
};

TEST(texture_pool_accounting, estimate_uses_the_pool_byte_table) {
    const texture_pool p;
    struct row {
        pf format;
        std::uint64_t bytes;
    };
    // 1920 x 1080 is 2073600 pixels, so the rows stand for 4, 2, 4, 1, 8 and 16 bytes per pixel.
    // rg8_unorm is counted with 4, the same as rgba8_unorm.
    for (const row r : {row{pf::rgba8_unorm, 8294400}, row{pf::r16_float, 4147200}, row{pf::rg8_unorm, 8294400},
                        row{pf::r8_unorm, 2073600}, row{pf::rgba16_float, 16588800}, row{pf::rgba32_float, 33177600}})
        EXPECT_EQ(p.calculate_texture_memory(shape(1920, 1080, r.format)), r.bytes) << static_cast<int>(r.format);
}

TEST(texture_pool_accounting, key_and_estimate_tell_types_and_3d_depths_apart) {
    const texture_pool p;
    const auto volume = [](int depth) {
        texture_desc d = shape(8, 8);
        d.type = 1;
        d.depth = depth;
        return d;
    };
    const std::uint64_t flat = texture_pool::get_texture_bits(shape(8, 8));
    // Type and depth may only change bits from 40 upwards. Masking with the low 40 bits must
    // therefore make an 8 x 8 volume and an 8 x 8 flat texture look alike.
    EXPECT_EQ(flat & ((1ull << 40) - 1), texture_pool::get_texture_bits(volume(4)) & ((1ull << 40) - 1))
        << "the 2D fields keep their bits";
    // The type alone has to separate the keys, even for a volume of depth 1.
    EXPECT_NE(flat, texture_pool::get_texture_bits(volume(1)));
    EXPECT_NE(texture_pool::get_texture_bits(volume(4)), texture_pool::get_texture_bits(volume(8)));
    // Depth multiplies the estimate: 8 x 8 x 4 texels of 4 bytes are 1024 bytes, against 256 for
    // the flat texture.
    EXPECT_EQ(p.calculate_texture_memory(volume(4)), 8u * 8u * 4u * 4u);
    EXPECT_EQ(p.calculate_texture_memory(shape(8, 8)), 8u * 8u * 4u);
}

TEST(texture_pool_accounting, key_keeps_fourteen_bits_of_each_size_and_ignores_filters) {
    // 16384 is 2 to the power 14, so its low fourteen bits are all zero and it gives the same key
    // as width 0. Sizes up to 16383 stay distinct.
    EXPECT_EQ(texture_pool::get_texture_bits(shape(16384, 64)), texture_pool::get_texture_bits(shape(0, 64)));
    texture_desc a = shape(64, 64), b = a;
    b.min_filter = 0;
    // The type is left at its default here, and for such a texture the depth does not enter the
    // key.
    b.depth = 4;
    EXPECT_EQ(texture_pool::get_texture_bits(a), texture_pool::get_texture_bits(b));
    b.render_target = true;
    EXPECT_NE(texture_pool::get_texture_bits(a), texture_pool::get_texture_bits(b));
}

TEST_F(texture_pool_test, equal_shape_gets_the_same_native_texture_back) {
    const texture t = parked(shape(64, 32));
    void* native = svc.resources().get_texture_handle(t);
    EXPECT_EQ(pool.get_total_count(), 1u);
    EXPECT_EQ(pool.get_total_memory(), 64u * 32u * 4u);

    const texture again = pool.get_texture_async(shape(64, 32));
    EXPECT_EQ(again, t);
    EXPECT_EQ(svc.resources().get_texture_handle(again), native);
    // A texture leaves the pool with exactly one reference, owned by the caller, so a single
    // release parks it again.
    EXPECT_EQ(svc.resources().get_texture_data(again)->ref_count.load(), 1);
    // Count and memory cover idle entries only; a texture in use is not part of them.
    EXPECT_EQ(pool.get_total_count(), 0u);

    // Same area and same byte count as the parked shape, but width and height are separate key
    // fields, so this is a miss.
    const texture other = pool.get_texture_async(shape(32, 64));
    EXPECT_NE(other, t);
    svc.resources().release(other);
    svc.resources().release(again);
    EXPECT_EQ(pool.get_total_count(), 2u);
}

TEST_F(texture_pool_test, handing_back_twice_keeps_one_entry) {
    const texture t = parked(shape(8, 8));
    // With no references left the texture passes the pool's check for users, so only the fact that
    // it is already parked can stop a second entry. Two entries for one handle could give it to
    // two callers.
    svc.resources().get_texture_data(t)->ref_count = 0;
    pool.release(t);
    EXPECT_EQ(pool.get_total_count(), 1u);
}

TEST_F(texture_pool_test, unpooled_and_referenced_textures_are_not_taken) {
    const texture plain = svc.resources().new_texture(shape(8, 8));
    // Flag bit 0, which marks pooled textures, is not set on this one, so the pool must leave it
    // and its references alone.
    pool.release(plain);
    // Raises the count to 2, so the two releases further down are exactly what it takes to free
    // the texture.
    svc.resources().add_ref(plain);
    const texture pooled = pool.get_texture_async(shape(8, 8));
    pool.release(pooled); // still referenced
    EXPECT_EQ(pool.get_total_count(), 0u);
    svc.resources().release(plain);
    svc.resources().release(plain);
    EXPECT_FALSE(svc.resources().is_valid(plain));
    svc.resources().release(pooled);
}

TEST_F(texture_pool_test, stale_entry_is_purged_and_a_new_texture_made) {
    const texture t = parked(shape(16, 16));
    // Free it behind the pool's back: the entry goes stale.
    auto* slot = svc.resources().get_texture_data(t);
    // Without the pooled flag the next release frees the slot instead of parking it, while the
    // bucket still lists the old handle.
    slot->desc.flags = 0;
    svc.resources().release(t);
    const texture fresh = pool.get_texture_async(shape(16, 16));
    EXPECT_TRUE(svc.resources().is_valid(fresh));
    EXPECT_NE(fresh, t);
    EXPECT_EQ(pool.get_total_count(), 0u);
    // Purging the stale entry also takes its 16 x 16 x 4 = 1024 bytes off the total; the new
    // texture is in use and not counted.
    EXPECT_EQ(pool.get_total_memory(), 0u);
    svc.resources().release(fresh);
}

TEST_F(texture_pool_test, release_unused_frees_only_entries_older_than_the_age) {
    const texture old_one = parked(shape(4, 4), 749);
    const texture kept = parked(shape(4, 8), 750);
    svc.render().frame_index = 1000;
    // At frame 1000 the entries are 251 and 250 frames old. An entry must be older than the limit,
    // so only the first goes. The 8 caps how many one call may free.
    pool.release_unused(250, 8);
    EXPECT_FALSE(svc.resources().is_valid(old_one));
    EXPECT_TRUE(svc.resources().is_valid(kept));
    EXPECT_EQ(pool.get_total_count(), 1u);
    // The freed entry was the only one of its shape, so nothing is left to find under that key.
    EXPECT_FALSE(pool.has_texture(texture_pool::get_texture_bits(shape(4, 4))));
}

TEST_F(texture_pool_test, release_unused_stops_at_the_count_limit) {
    // Ten widths give ten keys and so ten buckets. All entries are 1000 frames old, so only the
    // cap of 8 can leave two behind.
    for (int i = 1; i <= 10; ++i)
        parked(shape(i, 1), 0);
    svc.render().frame_index = 1000;
    pool.release_unused(250, 8);
    EXPECT_EQ(pool.get_total_count(), 2u);
}

TEST_F(texture_pool_test, eviction_frees_the_newest_entry_of_the_largest_buckets_first) {
    // 10 MiB entries: 20 + 6 + 1 = 270 MiB, over the 256 MiB limit.
    const int w = 1024, h = 2560; // 10 MiB at 4 bytes per pixel
    std::vector<texture> big, mid, small;
    for (int i = 0; i < 20; ++i)
        big.push_back(svc.resources().new_texture([&] {
            auto d = shape(w, h);
            // Marks the texture as pooled, as get_texture_async would.
            d.flags = 1;
            return d;
        }()));
    for (int i = 0; i < 6; ++i)
        mid.push_back(svc.resources().new_texture([&] {
            // Another format with 4 bytes per pixel: the entry size stays 10 MiB, but the key and
            // so the bucket differ.
            auto d = shape(w, h, pf::bgra8_unorm);
            d.flags = 1;
            return d;
        }()));
    small.push_back(svc.resources().new_texture([&] {
        auto d = shape(w, h, pf::r32_float);
        d.flags = 1;
        return d;
    }()));
    // Park without the limit check by going through the pool directly after the counts are set.
    for (auto* list : {&big, &mid, &small})
        for (const texture t : *list) {
            svc.resources().get_texture_data(t)->ref_count = 0;
            auto* b =
                pool.get_or_create_bucket(texture_pool::get_texture_bits(svc.resources().get_texture_data(t)->desc));
            // The fields are the handle, the frame it was parked in and the bytes it is counted
            // with. Entries are appended, so the last one is the newest.
            b->entries.push_back({t, 0, 10u << 20});
            // Bucket memory, total memory and total count have to move together with the entry
            // list, since eviction works from these figures. The buckets end up at 200, 60 and 10
            // MiB.
            b->memory += 10u << 20;
            pool.total_memory += 10u << 20;
            pool.total_count += 1;
        }
    pool.evict_lru_textures_if_needed();
    // One entry goes per bucket, largest bucket first: 270 becomes 260 after the big one, still
    // over 256, then 250 after the middle one. Taking both from the largest bucket would have
    // freed big[18] as well.
    EXPECT_EQ(pool.get_total_memory(), 250ull << 20);
    EXPECT_FALSE(svc.resources().is_valid(big.back()));
    EXPECT_FALSE(svc.resources().is_valid(mid.back()));
    EXPECT_TRUE(svc.resources().is_valid(big[18]));
    EXPECT_TRUE(svc.resources().is_valid(small.back()));
}

TEST_F(texture_pool_test, limits_are_checked_before_a_hand_over_so_one_may_pass_them) {
    struct row {
        const char* name;
        int entries;       // parked first, one bucket each
        int width, height; // of each entry and of the two hand-overs
        std::uint64_t count_after_first, count_after_second;
    };
    // 10 MiB entries: 25 make 250 MiB; 1 x 1 entries: only the count limit matters.
    const row rows[] = {{"count", 1024, 1, 1, 1025, 1025}, {"memory", 25, 1024, 2560, 26, 26}};
    for (const row& r : rows) {
        std::vector<texture> parked_list;
        // Each height differs, so every call misses and adds an entry instead of taking an earlier
        // one back.
        for (int i = 0; i < r.entries; ++i)
            parked_list.push_back(parked(shape(r.width, r.height + i)));
        const texture first = parked(shape(r.width, r.height + r.entries));
        EXPECT_EQ(pool.get_total_count(), r.count_after_first) << r.name;
        EXPECT_TRUE(svc.resources().is_valid(first)) << r.name;
        // The next hand-over evicts one entry (the newest of the largest bucket) before adding.
        parked(shape(r.width, r.height + r.entries + 1));
        EXPECT_EQ(pool.get_total_count(), r.count_after_second) << r.name;
        // The last texture parked is left out of this count. Of the others exactly one may be
        // gone: 1024 of 1025, or 25 of 26.
        const int still_pooled =
            static_cast<int>(std::count_if(parked_list.begin(), parked_list.end(),
                                           [&](texture t) { return svc.resources().is_valid(t); })) +
            (svc.resources().is_valid(first) ? 1 : 0);
        EXPECT_EQ(still_pooled, r.entries) << r.name;
        // Empties the pool so the next row starts from zero.
        pool.release();
    }
}

TEST_F(texture_pool_test, hand_overs_racing_with_the_trim_keep_the_pool_consistent) {
    // One thread takes and hands back textures of one shape while another trims every idle entry;
    // the trim erases the bucket whenever it finds it empty.
    std::atomic<bool> done{false};
    std::thread trimmer([&] {
        while (!done.load()) {
            // An entry is freed only when it is older than the age limit, so even with a limit of
            // 0 at least one frame has to pass.
            svc.render().frame_index.fetch_add(1);
            pool.release_unused(0, 0);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        // The take runs on the main thread because a miss has to create a texture, which the pool
        // refuses on other threads.
        svc.resources().release(pool.get_texture_async(shape(8, 8)));
        // The trimmer's frees come to the main thread.
        svc.resources().process_delete_queue(current_frame_index() + resource_system::delete_queue_delay);
    }
    // The trimmer is stopped and joined before the final figures are read, so nothing else touches
    // the pool then.
    done = true;
    trimmer.join();
    // Ages the entry the last hand-over may have left, so the final trim can take it.
    svc.render().frame_index.fetch_add(2);
    pool.release_unused(0, 0);
    EXPECT_EQ(pool.get_total_count(), 0u);
    EXPECT_EQ(pool.get_total_memory(), 0u);
    EXPECT_TRUE(pool.buckets.empty());
}

TEST_F(texture_pool_test, release_frees_every_pooled_texture) {
    const texture a = parked(shape(4, 4));
    const texture b = parked(shape(8, 8));
    pool.release();
    EXPECT_FALSE(svc.resources().is_valid(a));
    EXPECT_FALSE(svc.resources().is_valid(b));
    EXPECT_EQ(pool.get_total_count(), 0u);
    EXPECT_EQ(pool.get_total_memory(), 0u);
}

TEST_F(texture_pool_test, a_3d_request_never_gets_a_parked_2d_texture_of_the_same_size) {
    const texture flat = parked(shape(16, 16));
    texture_desc volume = shape(16, 16);
    volume.type = 1;
    volume.depth = 16;
    const texture got = pool.get_texture_async(volume);
    ASSERT_TRUE(got);
    EXPECT_NE(got, flat);
    EXPECT_EQ(svc.resources().get_texture_data(got)->desc.type, 1);
    // The parked flat texture is still there; the volume was newly made and is in use.
    EXPECT_EQ(pool.get_total_count(), 1u);
}

TEST_F(texture_pool_test, the_memory_figure_returns_exactly_to_what_the_other_entries_hold) {
    // A parked texture re-created under its handle at another size, and one freed behind the
    // pool's back: each leaves with the bytes it was counted with.
    const texture resized = pool.get_texture_async(shape(8, 8));
    // Both 8 x 8 textures are taken before either is released; otherwise the second request would
    // get the first one back.
    const texture freed = pool.get_texture_async(shape(8, 8));
    const texture other = pool.get_texture_async(shape(4, 4));
    for (const texture t : {resized, freed, other})
        svc.resources().release(t);
    // 8 x 8 x 4 is 256 bytes for each of the first two, and 4 x 4 x 4 is 64 for the last.
    ASSERT_EQ(pool.get_total_memory(), 256u + 256u + 64u);
    texture_desc bigger = shape(32, 32);
    bigger.flags = 1;
    // The texture now needs 32 x 32 x 4 = 4096 bytes. Subtracting that instead of the 256 it was
    // counted with would push the unsigned total below zero.
    svc.resources().update_texture(resized, bigger);
    svc.resources().get_texture_data(freed)->desc.flags = 0;
    svc.resources().release(freed);
    ASSERT_FALSE(svc.resources().texture_is_valid(freed));
    // The entry of the freed texture is dropped on the way to the resized one, so both 256 byte
    // shares leave in one call and 64 bytes remain.
    EXPECT_EQ(pool.get_texture(texture_pool::get_texture_bits(shape(8, 8))), resized);
    EXPECT_EQ(pool.get_total_memory(), 64u);
    EXPECT_EQ(pool.get_total_count(), 1u);
    EXPECT_EQ(pool.get_texture(texture_pool::get_texture_bits(shape(4, 4))), other);
    EXPECT_EQ(pool.get_total_memory(), 0u);
}

TEST_F(texture_pool_test, a_parked_texture_is_handed_out_on_any_thread_and_a_miss_there_is_refused) {
    const texture t = parked(shape(8, 8));
    // Starts as a non-zero handle, so the check that it is empty proves that the refused request
    // returned an empty one.
    texture hit, miss{1};
    std::thread([&] {
        hit = pool.get_texture_async(shape(8, 8));
        miss = pool.get_texture_async(shape(8, 8));
    }).join();
    EXPECT_EQ(hit, t);
    EXPECT_FALSE(miss);
    // The refused request left no half-made texture behind in the slot table.
    EXPECT_EQ(svc.resources().textures.live_handles().size(), 1u);
}

} // namespace
} // namespace orvo::system
