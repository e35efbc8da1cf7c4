// A 3840x2160 RGBA8 frame moved up into a texture and back: through the texture transfer threads,
// directly on the main thread (update_texture, a plain read-back), and as a memcpy of the frame for
// scale. Hidden GLFW window (run under xvfb-run -a); each iteration ends when the bytes arrived.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/system/gl_bench_context.h"
#include "orvo/system/backend.h"
#include "orvo/system/backend_gl/gl_internal.h"
#include "orvo/system/globals.h"
#include "orvo/system/memory_pool.h"
#include "orvo/system/task_manager.h"
#include "orvo/system/texture_pool.h"
#include "orvo/system/texture_transfers.h"

namespace {

using namespace orvo::system;
using tt = texture_transfers;

// Times a 4K frame in both directions, once through the transfer threads and once by direct calls,
// with a memcpy as the yardstick. A single transfer_bench_context owns the pools, the task
// manager, the uploader and the downloader, and publishes them through their classes' static ptr
// members. The threaded benchmarks submit a request and then call pump() until its callback sets
// an atomic. The direct ones need no pumping, and the memcpy does not touch the context at all.
constexpr int w = 3840, h = 2160;
constexpr std::size_t frame_bytes = std::size_t{w} * h * 4;

// Stores the pointer without copying, so the pixels must outlive the descriptor's use. Null data
// gives size 0, which describes a texture without initial contents.
texture_desc frame_desc(const void* data) {
    texture_desc d;
    d.width = w;
    d.height = h;
    d.format = texture::pixel_format::rgba8_unorm;
    d.double_buffered = false;
    d.data = data;
    d.data_size = data ? frame_bytes : 0;
    return d;
}

// The pieces the transfer threads need on top of the shared GL context.
struct transfer_bench_context {
    bench::gl_bench_context& sys = bench::gl_bench_context::get();
    memory_pool memory;
    task_manager tasks;
    texture_pool pool;
    texture_uploader uploader;
    texture_downloader downloader;
    // Upload descriptors point straight into this vector, so it must not be resized or freed while
    // an upload is pending.
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(frame_bytes);
    texture source;
    std::uint64_t frame = 0;

    static transfer_bench_context& get() {
        static transfer_bench_context c;
        return c;
    }
    bool ok() const { return sys.ok(); }

    // Does by hand what a frame loop would do for the transfers: runs queued main-thread tasks,
    // advances the GL backend, then moves the frame count on. The renderer and the delete queue
    // get the same number, starting at 1.
    void pump() {
        tasks.process_main_thread_queue();
        gfx_async_progress_backend();
        sys.render->frame_index = ++frame;
        sys.resources->process_delete_queue(frame);
    }

    // Does nothing if the constructor returned early. Otherwise the transfers go before the
    // backend, the workers stop before the pools are released, and the memory pool goes last
    // because it was set up first.
    ~transfer_bench_context() {
        if (!sys.ok())
            return;
        downloader.release();
        uploader.release();
        gfx_async_release_backend();
        texture_uploader::ptr = nullptr;
        texture_downloader::ptr = nullptr;
        tasks.stop();
        task_manager::ptr = nullptr;
        pool.release();
        texture_pool::ptr = nullptr;
        memory.release();
        memory_pool::ptr = nullptr;
    }

private:
    transfer_bench_context() {
        if (!sys.ok())
            return;
        // The thread that first calls get() is recorded as the main thread, before any worker
        // starts; pump() has to be called from that thread.
        get_globals()->main_thread = ::pthread_self();
        memory.init();
        memory_pool::ptr = &memory;
        tasks.start(2);
        task_manager::ptr = &tasks;
        texture_pool::ptr = &pool;
        // The backend is initialised before the uploader and downloader, the reverse of the order
        // in the destructor.
        gfx_async_init_backend();
        uploader.init({});
        texture_uploader::ptr = &uploader;
        downloader.init({});
        texture_downloader::ptr = &downloader;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 31);
        source = sys.resources->new_texture(frame_desc(pixels.data()));
    }
};

void BM_upload_4k_transfer_threads(benchmark::State& state) {
    auto& c = transfer_bench_context::get();
    if (!c.ok()) {
        state.SkipWithError("no GL 4.5 core context");
        return;
    }
    for (auto _ : state) {
        std::atomic<std::uint32_t> made{0};
        tt::texture_upload_desc u;
        u.desc = frame_desc(c.pixels.data());
        // Zero means "not arrived yet", so a result without a texture is stored as 1; storing its
        // 0 would keep the wait below spinning forever.
        u.on_uploaded = [&made](const tt::upload_result& r) { made = r.texture.id ? r.texture.id : 1; };
        // A refused request is offered again after each pump, which gives earlier work a chance to
        // finish.
        while (!tt::upload(u))
            c.pump();
        // This wait also keeps `made` alive for the callback, which holds a reference to it.
        while (!made)
            c.pump();
        glFinish();
        // Back to the texture pool, so the next upload reuses it.
        c.sys.resources->release(texture{made});
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes));
}

void BM_upload_4k_main_thread(benchmark::State& state) {
    auto& c = transfer_bench_context::get();
    if (!c.ok()) {
        state.SkipWithError("no GL 4.5 core context");
        return;
    }
    // Made once outside the loop, so only the update is timed, not the allocation.
    const texture t = c.sys.resources->new_texture(frame_desc(nullptr));
    for (auto _ : state) {
        c.sys.resources->update_texture(t, frame_desc(c.pixels.data()));
        // GL may return before the upload has been carried out; glFinish brings that work into the
        // iteration.
        glFinish();
    }
    c.sys.resources->release(t);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes));
}

void BM_download_4k_transfer_threads(benchmark::State& state) {
    auto& c = transfer_bench_context::get();
    if (!c.ok()) {
        state.SkipWithError("no GL 4.5 core context");
        return;
    }
    for (auto _ : state) {
        std::atomic<bool> arrived{false};
        tt::texture_download_desc d;
        d.texture = c.source;
        d.on_downloaded = [&arrived](const tt::download_result& r) {
            benchmark::DoNotOptimize(r.data);
            // The callback has to give the buffer back, or each iteration would hold another 33 MB
            // of the pool. `arrived` is set last, since the waiting loop may end the iteration as
            // soon as it turns true.
            memory_pool::ptr->release_allocation(r.data);
            arrived = true;
        };
        while (!tt::download(d))
            c.pump();
        while (!arrived)
            c.pump();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes));
}

void BM_download_4k_main_thread(benchmark::State& state) {
    auto& c = transfer_bench_context::get();
    if (!c.ok()) {
        state.SkipWithError("no GL 4.5 core context");
        return;
    }
    std::vector<std::byte> out(frame_bytes);
    const texture_data* slot = c.sys.resources->get_texture_data(c.source);
    for (auto _ : state) {
        orvo::system::gl::gl_read_texture(slot, slot->current, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes));
}

void BM_memcpy_4k_frame(benchmark::State& state) {
    // Filling both vectors touches their pages up front, so first-use page faults stay out of the
    // loop.
    std::vector<std::uint8_t> src(frame_bytes, 7), dst(frame_bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), frame_bytes);
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler treat the copied bytes as observed, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes));
}

// Wall-clock time is used because part of the work runs on other threads or the GPU, which this
// thread's CPU time would miss.
BENCHMARK(BM_upload_4k_transfer_threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_upload_4k_main_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_download_4k_transfer_threads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_download_4k_main_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_memcpy_4k_frame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
