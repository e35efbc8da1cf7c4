/*
 * Runs texture uploads and downloads end to end on the null back end and checks bytes, calling
 * threads and slot accounting. A request takes one of sixteen slots, is worked on by the uploader
 * or downloader thread, and gets its slot back only when a main-thread turn recycles it, so tests
 * drive the rest with pump_until. The fixture publishes the pool and both transfer objects through
 * static pointers, which the upload and download calls depend on. Callbacks may run on other
 * threads, so results sit behind a mutex or in atomics. A receiver owns the block it is given and
 * returns it to the memory pool.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "orvo/system/backend_null/null_backend.h"
#include "orvo/system/memory_pool.h"
#include "orvo/system/statistics.h"
#include "orvo/system/texture_pool.h"
#include "orvo/system/texture_transfers.h"
#include "tests/system/async_fixture.h"

namespace orvo::system {
namespace {

using testing::async_services;
using tt = texture_transfers;

// Blocks in use are all blocks minus the free list. The lock is needed because transfer threads
// take and return blocks meanwhile. Tests compare the figure before and after to find a block that
// was not given back.
std::size_t pool_blocks_in_use() {
    memory_pool* mp = memory_pool::ptr;
    std::lock_guard lock(mp->mutex);
    return static_cast<std::size_t>(memory_pool::buffer_count) - mp->free_list.size();
}

class texture_transfers_test : public ::testing::Test {
protected:
    void SetUp() override {
        null_backend::reset();
        texture_pool::ptr = &pool;
        // The callback runs on the uploader thread and notes its id, so a test can tell which
        // thread an upload reported on.
        uploader.init([this] { uploader_thread = std::this_thread::get_id(); });
        texture_uploader::ptr = &uploader;
        downloader.init({});
        texture_downloader::ptr = &downloader;
    }
    void TearDown() override {
        // Both pointers are cleared before the objects shut down, so no new request reaches them.
        // The pool goes last, after the uploader that makes pooled textures has been released.
        texture_uploader::ptr = nullptr;
        texture_downloader::ptr = nullptr;
        uploader.release();
        downloader.release();
        pool.release();
        texture_pool::ptr = nullptr;
    }

    // Made directly by the resource system and not marked as pooled, so the last release frees it
    // instead of parking it.
    texture make_texture(int w, int h) {
        texture_desc d;
        d.width = w;
        d.height = h;
        d.format = texture::pixel_format::rgba8_unorm;
        return async.services().resources().new_texture(d);
    }

    // Declared first and so destroyed last: the transfer objects and the pool need the services
    // until they are gone. The memory pool is switched on because downloads are delivered in its
    // blocks.
    async_services async{testing::services_options{.workers = 2, .memory_pool = true}};
    texture_pool pool;
    texture_uploader uploader;
    texture_downloader downloader;
    std::thread::id uploader_thread;
};

tt::texture_upload_desc upload_of(const std::vector<std::uint8_t>& pixels, int w, int h,
                                  std::function<void(const tt::upload_result&)> done) {
    tt::texture_upload_desc u;
    u.desc.width = w;
    u.desc.height = h;
    u.desc.format = texture::pixel_format::rgba8_unorm;
    // Only the pointer is stored, with no copy made here, so each test keeps its vector outside
    // the call.
    u.desc.data = pixels.data();
    u.desc.data_size = pixels.size();
    u.on_uploaded = std::move(done);
    return u;
}

TEST_F(texture_transfers_test, an_upload_makes_a_pooled_single_texture_and_reports_on_the_uploader_thread) {
    const std::vector<std::uint8_t> pixels(4 * 4 * 4, 0x40);
    std::mutex m;
    std::vector<tt::upload_result> results;
    std::thread::id called_on;
    int tag = 0;
    auto u = upload_of(pixels, 4, 4, [&](const tt::upload_result& r) {
        std::lock_guard lock(m);
        results.push_back(r);
        called_on = std::this_thread::get_id();
    });
    u.user_data = &tag;
    ASSERT_TRUE(tt::upload(std::move(u)));
    // The condition takes the mutex itself, so the test must not hold it while pumping and locks
    // it only afterwards.
    ASSERT_TRUE(async.pump_until([&] {
        std::lock_guard lock(m);
        return !results.empty();
    }));
    std::lock_guard lock(m);
    ASSERT_TRUE(results[0].texture);
    EXPECT_EQ(results[0].user_data, &tag);
    EXPECT_EQ(called_on, uploader_thread);
    const texture_data* slot = async.services().resources().get_texture_data(results[0].texture);
    ASSERT_NE(slot, nullptr);
    // Bit 0 marks the texture as pooled: its last release parks it for reuse.
    EXPECT_EQ(slot->desc.flags & 1u, 1u);
    EXPECT_FALSE(slot->desc.double_buffered);
}

TEST_F(texture_transfers_test, sixteen_uploads_fill_the_table_until_their_slots_are_recycled) {
    const std::vector<std::uint8_t> pixels(2 * 2 * 4, 0x11);
    std::atomic<int> uploaded{0};
    // No main-thread turn runs between these calls, so no slot can come back and the seventeenth
    // upload is sure to be refused.
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(tt::upload(upload_of(pixels, 2, 2, [&](const tt::upload_result&) { ++uploaded; }))) << i;
    EXPECT_FALSE(tt::upload(upload_of(pixels, 2, 2, {})));
    EXPECT_TRUE(tt::upload_queue_full());
    // Both conditions are needed: the callback can run before the slot is recycled, so sixteen
    // reports alone do not mean that a slot is free.
    ASSERT_TRUE(async.pump_until([&] { return uploaded == 16 && !tt::upload_queue_full(); }));
    EXPECT_TRUE(tt::upload(upload_of(pixels, 2, 2, {})));
}

// While the task manager's main-thread ring is full, an upload's texture step, a main-thread delivery
// and the slot recyclings wait and are handed over again: 17 rounds against a full ring lose
// nothing, so no side runs out of slots.
TEST_F(texture_transfers_test, work_a_full_main_thread_ring_refuses_is_retried_and_no_slot_is_lost) {
    task_manager& tm = async.services().tasks();
    // Adds empty tasks until the ring refuses one. This thread is the one that plays them, so the
    // ring stays full until the next pump.
    const auto fill_ring = [&] {
        while (tm.enqueue_main_thread("filler", [] {})) {
        }
    };
    const std::vector<std::uint8_t> pixels(2 * 2 * 4, 0x22);
    const texture t = make_texture(2, 2);
    std::atomic<int> uploaded{0}, delivered{0};
    // One round more than there are slots: losing a single slot per round would leave none for
    // round 17.
    for (int round = 1; round <= 17; ++round) {
        fill_ring();
        ASSERT_TRUE(tt::upload(upload_of(pixels, 2, 2,
                                         [&](const tt::upload_result& r) {
                                             // An upload that gave up would report without a
                                             // texture. Such a report is not counted, so the wait
                                             // below would fail.
                                             if (r.texture)
                                                 ++uploaded;
                                         })))
            << "round " << round;
        ASSERT_TRUE(async.pump_until([&] { return uploaded == round && tt::download_queue_size() == 16; }))
            << "round " << round;
        fill_ring();
        tt::texture_download_desc d;
        d.texture = t;
        d.on_main_thread = true;
        d.on_downloaded = [&](const tt::download_result& r) {
            EXPECT_TRUE(is_main_thread());
            memory_pool::ptr->release_allocation(r.data);
            ++delivered;
        };
        ASSERT_TRUE(tt::download(std::move(d))) << "round " << round;
        ASSERT_TRUE(async.pump_until([&] { return delivered == round && tt::download_queue_size() == 16; }))
            << "round " << round;
    }
    // A queue that is not full shows only one free slot; sixteen entries in the free list show
    // that none was lost.
    ASSERT_TRUE(async.pump_until([&] { return !tt::upload_queue_full() && uploader.free_slots.pending() == 16; }));
}

struct download_log {
    std::mutex mutex;
    std::vector<tt::download_result> results;
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<bool> on_main;

    // The callback keeps a pointer to this log, so the log has to outlive every delivery.
    std::function<void(const tt::download_result&)> receiver() {
        return [this](const tt::download_result& r) {
            std::lock_guard lock(mutex);
            results.push_back(r);
            const auto* p = static_cast<const std::uint8_t*>(r.data);
            // Copies the bytes before the block goes back to the pool. The data pointer kept in
            // results may be compared with null later but not read. With size 0 the copy is empty.
            bytes.emplace_back(p, p + r.size);
            on_main.push_back(is_main_thread());
            memory_pool::ptr->release_allocation(r.data);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return results.size();
    }
};

TEST_F(texture_transfers_test, a_33_pixel_row_is_copied_at_pitch_192_and_delivered_tight) {
    const texture t = make_texture(33, 5);
    download_log log;
    EXPECT_EQ(tt::download_queue_size(), 16u);
    tt::texture_download_desc d;
    d.texture = t;
    d.width = 100; // with height 0: the whole texture
    d.on_downloaded = log.receiver();
    ASSERT_TRUE(tt::download(std::move(d)));
    // The slot is taken inside the call and cannot be back yet, since no main-thread turn has run.
    EXPECT_EQ(tt::download_queue_size(), 15u);
    ASSERT_TRUE(async.pump_until([&] { return log.count() == 1; }));

    const auto calls = null_backend::calls();
    const auto copy = std::find_if(calls.begin(), calls.end(),
                                   [](const auto& c) { return c.function == "texture_download_copy_backend"; });
    ASSERT_NE(copy, calls.end());
    // A row is 33 x 4 = 132 bytes and the copy uses the next multiple of 64, which is 192. Width
    // 100 is ignored because the height is 0, so the region is the full 33 x 5.
    EXPECT_NE(copy->detail.find("0,0 33x5 level=0 pitch=192"), std::string::npos) << copy->detail;
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.results[0].size, 33u * 4u * 5u);
    EXPECT_EQ(log.results[0].texture, t);
    EXPECT_FALSE(log.on_main[0]);
    // Rows are expected 132 bytes apart, without the 60 bytes of padding. Row 1 must therefore
    // start at byte 132 with the value 7.
    for (std::size_t row = 0; row < 5; ++row)
        for (std::size_t k = 0; k < 132; ++k)
            ASSERT_EQ(log.bytes[0][row * 132 + k], static_cast<std::uint8_t>((row * 7 + k) & 0xff)) << row << "," << k;
}

TEST_F(texture_transfers_test, staging_buffers_are_kept_for_smaller_regions_and_replaced_for_larger) {
    const texture t = make_texture(64, 64);
    download_log log;
    struct round {
        int size;
        std::size_t made, released; // staging buffers made and released so far
    };
    // 16 downloads per round so every slot serves once.
    const round rounds[] = {{32, 16, 0}, {16, 16, 0}, {48, 32, 16}};
    std::size_t expected = 0;
    for (const round& r : rounds) {
        for (int i = 0; i < 16; ++i) {
            tt::texture_download_desc d;
            d.texture = t;
            d.width = d.height = r.size;
            d.on_downloaded = log.receiver();
            ASSERT_TRUE(tt::download(std::move(d))) << r.size << " " << i;
        }
        expected += 16;
        // Also waits until all slots are back; otherwise the next round could be refused or use
        // some slots twice.
        ASSERT_TRUE(async.pump_until([&] { return log.count() == expected && tt::download_queue_size() == 16; }));
        EXPECT_EQ(null_backend::count("new_staging_buffer_backend"), r.made) << r.size;
        EXPECT_EQ(null_backend::count("release_staging_buffer_backend"), r.released) << r.size;
    }
}

TEST_F(texture_transfers_test, every_dropped_result_gives_its_block_back_to_the_pool) {
    const std::size_t start = pool_blocks_in_use();
    const texture t = make_texture(8, 8);
    const texture gone = make_texture(8, 8);
    // The texture is unpooled and this was its only reference, so it is freed and the handle goes
    // stale.
    async.services().resources().release(gone);
    download_log log;

    tt::texture_download_desc unreceived;
    unreceived.texture = t;
    // Without a callback nobody takes the block, so the transfer code has to return it itself.
    ASSERT_TRUE(tt::download(std::move(unreceived)));
    tt::texture_download_desc stale;
    stale.texture = gone;
    stale.on_downloaded = log.receiver();
    // The request is accepted although the handle is stale; the texture is looked up later, and
    // the callback then gets null and size 0.
    ASSERT_TRUE(tt::download(std::move(stale)));
    tt::texture_download_desc on_main;
    on_main.texture = t;
    on_main.on_main_thread = true;
    on_main.on_downloaded = log.receiver();
    ASSERT_TRUE(tt::download(std::move(on_main)));
    // Two results for three requests, since the first one has no receiver.
    ASSERT_TRUE(async.pump_until([&] { return log.count() == 2 && tt::download_queue_size() == 16; }));
    {
        std::lock_guard lock(log.mutex);
        EXPECT_EQ(log.results[0].data, nullptr); // the released texture delivers no bytes
        EXPECT_EQ(log.results[0].size, 0u);
        EXPECT_TRUE(log.on_main[1]);
        EXPECT_EQ(log.results[1].size, 8u * 8u * 4u);
    }
    EXPECT_EQ(pool_blocks_in_use(), start);

    // A main-thread delivery dropped because the task manager stops first.
    tt::texture_download_desc dropped;
    dropped.texture = t;
    dropped.on_main_thread = true;
    dropped.on_downloaded = log.receiver();
    ASSERT_TRUE(tt::download(std::move(dropped)));
    auto& tm = async.services().tasks();
    // Wait, without playing the main thread, for the delivery and the recycling task to be queued.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The time limit turns a task that never arrives into a failed check instead of a hang. One
    // pending task is the delivery, the other recycles the slot.
    while (tm.m_context->main_thread_queue.pending() < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    ASSERT_EQ(tm.m_context->main_thread_queue.pending(), 2u);
    // Stopping discards the queued delivery. Its callback must not run, so the log stays at 2, and
    // the block it carried must still return to the pool.
    tm.stop();
    EXPECT_EQ(log.count(), 2u);
    EXPECT_EQ(pool_blocks_in_use(), start);
}

TEST_F(texture_transfers_test, after_release_every_push_refuses) {
    // TearDown releases both objects again, so a second release has to be harmless.
    uploader.release();
    downloader.release();
    const texture t = make_texture(4, 4);
    const std::vector<std::uint8_t> pixels(64, 0);
    EXPECT_FALSE(tt::upload(upload_of(pixels, 4, 4, {})));
    tt::texture_download_desc d;
    d.texture = t;
    EXPECT_FALSE(tt::download(std::move(d)));
    // A released uploader reports itself as full and the downloader reports no free slots, so a
    // caller that asks first will not try.
    EXPECT_TRUE(tt::upload_queue_full());
    EXPECT_EQ(tt::download_queue_size(), 0u);
}

TEST_F(texture_transfers_test, a_download_of_texture_0_is_refused) {
    tt::texture_download_desc d;
    EXPECT_FALSE(tt::download(std::move(d)));
    // The check comes before a slot is taken, so all sixteen remain free.
    EXPECT_EQ(tt::download_queue_size(), 16u);
}

TEST_F(texture_transfers_test, statistics_count_the_rings_and_live_objects) {
    const texture t = make_texture(4, 4);
    tt::texture_download_desc d;
    d.texture = t;
    ASSERT_TRUE(tt::download(std::move(d)));
    texture_transfer_stats s;
    statistics::get_texture_transfer_stats(s);
    EXPECT_EQ(s.download_free_slots, 15u); // the slot stays taken until a main-thread turn recycles it
    // The downloader thread may or may not have picked the request up by now, so 0 and 1 are both
    // right.
    EXPECT_LE(s.download_pending, 1u);
    EXPECT_EQ(s.download_done, 0u);
    EXPECT_EQ(s.upload_free_slots, 16u);
    EXPECT_EQ(s.upload_pending, 0u);
    EXPECT_EQ(s.upload_done, 0u);
    EXPECT_EQ(s.live_textures, 1u);
    ASSERT_TRUE(async.pump_until([] { return tt::download_queue_size() == 16; }));
    statistics::get_texture_transfer_stats(s);
    EXPECT_EQ(s.download_done, 0u);
}

TEST(texture_transfers_without_threads, refuse_and_report_zero) {
    // No fixture runs here. The test needs the pointers to be null, which TearDown of the tests
    // above restores, and this stops it early if they are not.
    ASSERT_EQ(texture_uploader::ptr, nullptr);
    EXPECT_FALSE(tt::upload({}));
    tt::texture_download_desc d;
    // A non-zero handle, so the refusal comes from the missing downloader and not from the rule
    // about texture 0.
    d.texture = texture{1};
    EXPECT_FALSE(tt::download(std::move(d)));
    EXPECT_TRUE(tt::upload_queue_full());
    EXPECT_EQ(tt::download_queue_size(), 0u);
    texture_transfer_stats s;
    // A value that cannot be right, to prove that the call writes zero and does not merely leave
    // the field alone.
    s.live_textures = 99;
    statistics::get_texture_transfer_stats(s);
    EXPECT_EQ(s.download_free_slots, 0u);
    EXPECT_EQ(s.upload_free_slots, 0u);
    EXPECT_EQ(s.live_textures, 0u);
}

} // namespace
} // namespace orvo::system
