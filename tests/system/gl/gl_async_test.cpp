// The GPU worker and the texture transfers on the GL back end: pixels go up and come back through
// the off-thread command buffers, executed on this (main) thread while the test pumps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "orvo/system/gfx_async.h"
#include "orvo/system/texture_pool.h"
#include "orvo/system/texture_transfers.h"
#include "tests/system/async_fixture.h"
#include "tests/system/gl/gl_fixture.h"

namespace orvo::system::testing {
namespace {

using tt = texture_transfers;

// Byte i is (13 * i + salt) mod 256, so salt 1 starts 1, 14, 27. The values repeat only after 256
// bytes, which exposes shifted data, and two salts below 256 differ at every position, which tells
// two textures apart.
std::vector<std::uint8_t> pattern(int w, int h, int salt) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>((i * 13 + static_cast<std::size_t>(salt)) & 0xff);
    return p;
}

// Runs the real worker, uploader and downloader over a GL device made from the test window's
// context. The test body is on the main thread, so recorded GL work moves on only while it pumps,
// which lets a test act between recording and execution.
class gl_async_test : public ::testing::Test {
protected:
    void SetUp() override {
        log_lines().clear();
        if (!gl_test_window())
            GTEST_SKIP() << "no GL 4.5 core context (run under xvfb-run)";
        ASSERT_TRUE(device.init_from_current_context());
        // The memory pool is needed because downloaded bytes are handed over as pool allocations
        // that the receiver gives back. Until this line has run, async is null, which TearDown
        // uses as its sign that set-up got this far.
        async = std::make_unique<async_services>(services_options{.workers = 2, .memory_pool = true});
        get_globals()->device = &device;
        get_globals()->command_queue = &queue;
        texture_pool::ptr = &pool;
        worker = std::make_unique<gfx_processor>();
        // The pointer is set before the worker starts, and the worker runs before the uploader and
        // downloader are set up.
        gfx_processor::ptr = worker.get();
        worker->start();
        uploader.init({});
        texture_uploader::ptr = &uploader;
        downloader.init({});
        texture_downloader::ptr = &downloader;
    }

    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp. In both cases async is still null
        // and none of the objects below have been started.
        if (!async)
            return;
        // The worker stops first, so it records nothing more while the objects its work uses are
        // being released.
        worker->stop();
        gfx_processor::ptr = nullptr;
        uploader.release();
        texture_uploader::ptr = nullptr;
        downloader.release();
        texture_downloader::ptr = nullptr;
        gfx_async_release_backend();
        pool.release();
        texture_pool::ptr = nullptr;
        auto& rs = async->services().resources();
        // Textures and buffers that the tests left behind are freed while the services that own
        // their tables still exist.
        for (const resource_id id : rs.textures.live_handles())
            rs.release(texture{id});
        for (const resource_id id : rs.gfx_buffers.live_handles())
            rs.release(gfx_buffer{id});
        async.reset();
        // The back end is released after the services but before the device and queue pointers are
        // cleared.
        system_release_backend();
        get_globals()->device = nullptr;
        get_globals()->command_queue = nullptr;
        // Picks up a GL error still pending from the test or the teardown, so a bad call fails the
        // test that made it.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    resource_system& rs() { return async->services().resources(); }

    // Makes a single-buffered RGBA8 texture. Without data the size is 0; with data the caller's
    // array must hold w * h * 4 bytes.
    texture make_texture(int w, int h, const void* data = nullptr) {
        texture_desc d;
        d.width = w;
        d.height = h;
        d.format = texture::pixel_format::rgba8_unorm;
        d.double_buffered = false;
        d.data = data;
        d.data_size = data ? resource_system::texture_bytes(d) : 0;
        return rs().new_texture(d);
    }

    // The fill value makes untouched bytes visible: a test that finds it again knows that no copy
    // reached the buffer.
    gfx_buffer make_buffer(std::size_t size, std::uint8_t fill) {
        const gfx_buffer b = rs().new_gfx_buffer({size, gfx_buffer::mode::download});
        std::vector<std::uint8_t> bytes(size, fill);
        rs().write(b, bytes.data(), size, 0);
        return b;
    }

    std::vector<std::uint8_t> buffer_bytes(gfx_buffer b, std::size_t size) {
        std::vector<std::uint8_t> out(size);
        rs().read(b, out.data(), size, 0);
        return out;
    }

    // Reads the current image straight through GL on the calling thread, not through the download
    // path under test. The bytes are then copied into the element type that pattern uses, so that
    // the two can be compared.
    std::vector<std::uint8_t> texture_bytes(texture t) {
        texture_data* slot = rs().get_texture_data(t);
        std::vector<std::byte> raw(resource_system::texture_bytes(slot->desc));
        EXPECT_TRUE(gl::gl_read_texture(slot, slot->current, raw));
        std::vector<std::uint8_t> out(raw.size());
        std::memcpy(out.data(), raw.data(), raw.size());
        return out;
    }

    // Members are destroyed in reverse order, so the device and the queue, to which the globals
    // point, outlive the services.
    gl::gl_device device;
    gl::gl_command_queue queue;
    std::unique_ptr<async_services> async;
    texture_pool pool;
    std::unique_ptr<gfx_processor> worker;
    texture_uploader uploader;
    texture_downloader downloader;
};

TEST_F(gl_async_test, worker_upload_copy_and_download_move_the_same_bytes) {
    const int w = 8, h = 4;
    const std::size_t size = static_cast<std::size_t>(w * h * 4);
    const auto pixels = pattern(w, h, 1);
    const texture a = make_texture(w, h);
    const texture b = make_texture(w, h);
    const gfx_buffer up = make_buffer(size, 0);
    const gfx_buffer down = make_buffer(size, 0xab);
    std::atomic<int> done{0};
    std::atomic<bool> off_main{true};
    const auto on_complete = [&](const gfx_async::context& c) {
        // Starts true and can only turn false, so a single completion on the main thread is enough
        // to fail the check.
        off_main = off_main && !is_main_thread();
        // A failure adds 100, so the exact counts waited for below are not reached and a failed
        // transfer cannot pass for a finished one.
        done += c.success ? 1 : 100;
    };

    // Each transfer is pumped to its end before the next is pushed, so the copy reads a filled a
    // and the download a filled b.
    ASSERT_TRUE(gfx_async::upload({a, up, pixels.data(), pixels.size(), on_complete}));
    ASSERT_TRUE(async->pump_until([&] { return done == 1; }));
    ASSERT_TRUE(gfx_async::copy({a, b, on_complete}));
    ASSERT_TRUE(async->pump_until([&] { return done == 2; }));
    ASSERT_TRUE(gfx_async::download({0, 0, 0, 0, b, down, on_complete}));
    ASSERT_TRUE(async->pump_until([&] { return done == 3; }));

    EXPECT_TRUE(off_main);
    EXPECT_EQ(texture_bytes(a), pixels);
    EXPECT_EQ(texture_bytes(b), pixels);
    EXPECT_EQ(buffer_bytes(down, size), pixels);
}

// Timestamp queries belong to one context: work committed while the secondary window's context is
// current waits for the main one and then runs and completes there (a mix raises GL errors, which fail
// the test through the debug callback).
TEST_F(gl_async_test, committed_work_runs_and_completes_in_the_main_context_only) {
    queue.state(); // binds the stored queue to the test window's context
    GLFWwindow* other = gl_hidden_window(16, 16, "orvo secondary", gl_test_window());
    ASSERT_NE(other, nullptr);
    std::atomic<int> completed{0};
    void* cb = gfx_async_new_command_buffer_backend(nullptr, "context test");
    ASSERT_NE(cb, nullptr);
    gfx_async_add_completed_handler_backend(cb, [&](void*, double start, double end) {
        EXPECT_LE(start, end);
        ++completed;
    });
    // Commits from the main thread while the secondary context is current; the rounds of progress
    // below give the work every chance to run in the wrong place.
    gfx_async_commit_backend(cb); // the main thread tries to run it at once, in the other context
    for (int i = 0; i < 20; ++i)
        gfx_async_progress_backend();
    // The test window's context is made current first, because destroying a window whose context
    // is current would leave the thread with none.
    glfwMakeContextCurrent(gl_test_window());
    glfwDestroyWindow(other);
    // Checked before any progress is made in the main context, so the completion counted below can
    // only come from there.
    EXPECT_EQ(completed.load(), 0);

    ASSERT_TRUE(async->pump_until([&] {
        gfx_async_progress_backend();
        return completed == 1;
    }));
}

TEST_F(gl_async_test, a_texture_released_before_its_download_executes_is_not_touched) {
    const texture t = make_texture(4, 4, pattern(4, 4, 2).data());
    const gfx_buffer down = make_buffer(64, 0xab);
    std::atomic<bool> recorded{false}, completed{false};
    gfx_async::task marker;
    marker.encode = [&](const gfx_async::context&) { recorded = true; };
    // The marker follows the download in the same group, and members are encoded in order, so once
    // recorded is true the download has been encoded too.
    std::vector<gfx_async::task> group{gfx_async::new_download_task({0, 0, 0, 0, t, down, {}}), marker};
    group[1].on_complete = [&](const gfx_async::context&) { completed = true; };
    ASSERT_TRUE(gfx_async::push_task_group(group.data(), group.size()));
    // Recorded on the worker thread; nothing executes until this thread pumps.
    while (!recorded)
        std::this_thread::yield();
    // The handle goes stale between recording and execution, so the download's step has to look it
    // up again when it runs.
    rs().release(t);
    ASSERT_TRUE(async->pump_until([&] { return completed.load(); }));
    // The fill is intact, so the step wrote nothing into the staging buffer.
    EXPECT_EQ(buffer_bytes(down, 64), std::vector<std::uint8_t>(64, 0xab));
}

// A task of the caller's own: its encode records a main-thread step that writes the texture with GL.
TEST_F(gl_async_test, a_custom_task_writes_a_texture_through_a_main_thread_step) {
    const int w = 4, h = 2;
    const auto pixels = pattern(w, h, 5);
    const texture t = make_texture(w, h);
    std::atomic<bool> step_on_main{false}, recorded{false}, refused_outside{false};
    std::atomic<int> done{0}, failed{0};
    gfx_async::task writer;
    writer.encode = [&](const gfx_async::context& c) {
        // The step outlives the encode call and refers to the test's locals, which is valid
        // because the test pumps until both tasks are done. The return value says whether the step
        // was accepted, not whether it worked.
        recorded = gfx_async::record_main_thread_step(c, [&, t] {
            step_on_main = is_main_thread();
            // The slot is looked up when the step runs, not when it is recorded, because the
            // texture may have been released in between; returning false then fails the task.
            const texture_data* slot = rs().get_texture_data(t);
            if (!slot)
                return false;
            glTextureSubImage2D(gl::gl_name(slot->textures[slot->current & 1]), 0, 0, 0, w, h, GL_RGBA,
                                GL_UNSIGNED_BYTE, pixels.data());
            return true;
        });
    };
    // Picks the counter to raise from the result, so the wait below ends after two completions
    // whatever their outcome.
    writer.on_complete = [&](const gfx_async::context& c) { (c.success ? done : failed) += 1; };
    gfx_async::task refuser;
    refuser.encode = [](const gfx_async::context& c) { gfx_async::record_main_thread_step(c, [] { return false; }); };
    refuser.on_complete = writer.on_complete;
    ASSERT_TRUE(gfx_async::push(writer));
    ASSERT_TRUE(gfx_async::push(refuser));
    ASSERT_TRUE(async->pump_until([&] { return done + failed == 2; }));
    EXPECT_TRUE(recorded);
    EXPECT_TRUE(step_on_main);
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(failed.load(), 1) << "a step that fails fails its task";
    EXPECT_EQ(texture_bytes(t), pixels);
    // A context with no command buffer has nothing to record into, so the step is refused and does
    // not run.
    refused_outside = !gfx_async::record_main_thread_step({nullptr, true, nullptr, 0.0}, [] { return true; });
    EXPECT_TRUE(refused_outside);
}

// Each upload's bytes reach the staging buffer when its own step runs, so two uploads through one
// staging buffer in one batch fill their textures with their own bytes.
TEST_F(gl_async_test, two_uploads_through_one_staging_buffer_keep_their_own_bytes) {
    const int w = 4, h = 4;
    const std::size_t size = static_cast<std::size_t>(w * h * 4);
    const auto first = pattern(w, h, 7), second = pattern(w, h, 90);
    const texture a = make_texture(w, h), b = make_texture(w, h);
    const gfx_buffer staging = make_buffer(size, 0);
    std::atomic<int> done{0};
    // One failure lifts the count past 2, so the wait ends at once and the exact check after it
    // reports the failure.
    const auto count = [&](const gfx_async::context& c) { done += c.success ? 1 : 100; };
    // As one group the two uploads share a command buffer, and both are recorded before either
    // step runs. If the bytes were copied while recording, the second pattern would replace the
    // first and both textures would show it.
    const std::vector<gfx_async::task> group{gfx_async::new_upload_task({a, staging, first.data(), size, count}),
                                             gfx_async::new_upload_task({b, staging, second.data(), size, count})};
    ASSERT_TRUE(gfx_async::push_task_group(group.data(), group.size()));
    ASSERT_TRUE(async->pump_until([&] { return done >= 2; }));
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(texture_bytes(a), first);
    EXPECT_EQ(texture_bytes(b), second);
}

// Copies that cannot be made complete as failures: a worker download outside the texture or of a
// texture released before it ran, a copy into a smaller texture.
TEST_F(gl_async_test, worker_copies_that_cannot_be_made_complete_with_failure) {
    const texture t = make_texture(4, 4, pattern(4, 4, 2).data());
    const texture small = make_texture(2, 2);
    const texture gone = make_texture(4, 4);
    const gfx_buffer down = make_buffer(64, 0xab);
    std::mutex m;
    std::vector<std::pair<int, bool>> results;
    // Builds a completion that files its result under an id, so the outcomes can be told apart
    // whatever their order.
    const auto result = [&](int id) {
        return [&, id](const gfx_async::context& c) {
            std::lock_guard lock(m);
            results.emplace_back(id, c.success);
        };
    };
    gate hold;
    ASSERT_TRUE(gfx_async::push(hold.task()));
    // The region starts at 2 and is 4 wide, so it ends at 6 in a texture of 4.
    ASSERT_TRUE(gfx_async::download({2, 2, 4, 4, t, down, result(1)}));
    ASSERT_TRUE(gfx_async::copy({t, small, result(2)}));
    ASSERT_TRUE(gfx_async::download({0, 0, 0, 0, gone, down, result(3)}));
    // The one valid request, pushed after the three bad ones, shows that their failures do not
    // spread to it.
    ASSERT_TRUE(gfx_async::download({0, 0, 0, 0, t, down, result(4)}));
    hold.wait_entered();
    rs().release(gone); // after its encode, before its step runs
    hold.release();
    ASSERT_TRUE(async->pump_until([&] {
        std::lock_guard lock(m);
        return results.size() == 4;
    }));
    // Pairs sort by id first, so the comparison does not rely on the order of completion.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {3, false}, {4, true}}));
}

// Collects downloaded bytes under a lock, since a delivery may come on the main thread or on
// another one.
struct gl_download_log {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> bytes;
    std::function<void(const tt::download_result&)> receiver() {
        return [this](const tt::download_result& r) {
            const auto* p = static_cast<const std::uint8_t*>(r.data);
            std::lock_guard lock(mutex);
            bytes.emplace_back(p, p + r.size);
            // The receiver owns the delivered memory: it copies the bytes first and then gives the
            // allocation back to the pool.
            memory_pool::ptr->release_allocation(r.data);
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return bytes.size();
    }
};

TEST_F(gl_async_test, an_uploaded_33_pixel_texture_downloads_as_tight_rows_whole_and_in_part) {
    const int w = 33, h = 3;
    const auto pixels = pattern(w, h, 3);
    std::atomic<std::uint32_t> made{0};
    tt::texture_upload_desc u;
    u.desc.width = w;
    u.desc.height = h;
    u.desc.format = texture::pixel_format::rgba8_unorm;
    u.desc.data = pixels.data();
    u.desc.data_size = pixels.size();
    // Id 0 stands for no texture, so the wait below goes on until a real handle arrives.
    u.on_uploaded = [&](const tt::upload_result& r) { made = r.texture.id; };
    ASSERT_TRUE(tt::upload(std::move(u)));
    ASSERT_TRUE(async->pump_until([&] { return made != 0; }));
    const texture t{made};
    EXPECT_EQ(texture_bytes(t), pixels);

    gl_download_log log;
    struct region {
        int x, y, w, h, on_main;
    };
    // Zero width and height mean the whole image, 33 x 3 x 4 = 396 bytes, delivered on the main
    // thread. The second region is 5 x 2 x 4 = 40 bytes. The different sizes let the sort below
    // tell them apart. A full row is 132 bytes, not a multiple of 8, so padding rows to 8 bytes or
    // more would shift the data.
    const region regions[] = {{0, 0, 0, 0, 1}, {1, 1, 5, 2, 0}};
    for (const region& r : regions) {
        tt::texture_download_desc d;
        d.texture = t;
        d.x = r.x;
        d.y = r.y;
        d.width = r.w;
        d.height = r.h;
        d.on_main_thread = r.on_main != 0;
        d.on_downloaded = log.receiver();
        ASSERT_TRUE(tt::download(std::move(d)));
    }
    ASSERT_TRUE(async->pump_until([&] { return log.count() == 2; }));
    std::lock_guard lock(log.mutex);
    // The main-thread delivery may come second.
    std::sort(log.bytes.begin(), log.bytes.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    EXPECT_EQ(log.bytes[0], pixels);
    std::vector<std::uint8_t> part;
    // Cuts the same region out of the source: rows 1 and 2, columns 1 to 5. The first byte taken
    // is at (1 * 33 + 1) * 4 = 136.
    for (int y = 1; y < 3; ++y)
        for (int x = 1; x < 6; ++x)
            for (int c = 0; c < 4; ++c)
                part.push_back(pixels[static_cast<std::size_t>((y * w + x) * 4 + c)]);
    EXPECT_EQ(log.bytes[1], part);
}

// A download whose copy cannot be made delivers no data: a level above 0 with the level-0 size, a
// region outside the texture, a level the texture does not have. A good one in the same batch does.
TEST_F(gl_async_test, downloads_outside_their_mip_level_deliver_no_data) {
    texture_desc td;
    // Two levels give 8 x 8 pixels at level 0 and 4 x 4 at level 1, which is 64 bytes.
    td.width = td.height = 8;
    td.mip_levels = 2;
    td.format = texture::pixel_format::rgba8_unorm;
    td.double_buffered = false;
    const auto pixels = pattern(8, 8, 4);
    td.data = pixels.data();
    td.data_size = pixels.size();
    const texture t = rs().new_texture(td);
    ASSERT_TRUE(t);
    struct row {
        const char* what;
        std::uint32_t level;
        int x, y, w, h;
        std::uint64_t size; // delivered bytes
    };
    // Size 0 takes the level-0 size, 8 x 8, which does not fit level 1. In the second row 6 + 4 =
    // 10 passes the width of 8. In the third the valid levels are only 0 and 1.
    const row rows[] = {
        {"level 1, size 0", 1, 0, 0, 0, 0, 0},
        {"outside level 0", 0, 6, 0, 4, 4, 0},
        {"level 2 of 2", 2, 0, 0, 1, 1, 0},
        {"level 1, 4x4", 1, 0, 0, 4, 4, 64},
    };
    std::mutex m;
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const row& r : rows) {
        tt::texture_download_desc d;
        d.texture = t;
        d.mip_level = r.level;
        d.x = r.x;
        d.y = r.y;
        d.width = r.w;
        d.height = r.h;
        d.on_downloaded = [&, what = std::string(r.what)](const tt::download_result& res) {
            std::lock_guard lock(m);
            // A failed download still calls back, with null data, and is filed as 0 bytes; there
            // is then nothing to give back to the pool.
            got.emplace_back(what, res.data ? res.size : 0);
            if (res.data)
                memory_pool::ptr->release_allocation(res.data);
        };
        // Bad requests are accepted here as well, because the failure is reported through the
        // callback.
        ASSERT_TRUE(tt::download(std::move(d))) << r.what;
    }
    ASSERT_TRUE(async->pump_until([&] {
        std::lock_guard lock(m);
        // One delivery is expected for each row, the failed ones included; a missing callback
        // would leave the wait unfinished.
        return got.size() == std::size(rows);
    }));
    for (const row& r : rows) {
        // Found by name, since deliveries may come in another order than the requests.
        const auto it = std::find_if(got.begin(), got.end(), [&](const auto& g) { return g.first == r.what; });
        ASSERT_NE(it, got.end()) << r.what;
        EXPECT_EQ(it->second, r.size) << r.what;
    }
}

} // namespace
} // namespace orvo::system::testing
