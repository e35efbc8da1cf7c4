// The null back end's worker and transfer seam: a command buffer "executes" when it is committed and
// its handlers run on a completion thread of its own, with a GPU span of one millisecond.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "orvo/system/backend.h"
#include "orvo/system/backend_null/null_backend.h"
#include "orvo/system/completion_thread.h"
#include "orvo/system/gfx_async.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/texture_desc.h"

namespace orvo::system {

namespace nb = null_backend;

namespace {

// A buffer is allocated by gfx_async_new_command_buffer_backend and travels as a void* until
// gfx_async_commit_backend takes ownership, so the caller must not use the pointer after the
// commit.
struct null_command_buffer {
    std::vector<std::function<void()>> steps; // run when the buffer is committed
    std::vector<gfx_async_completed_handler> handlers;
};

struct null_staging_buffer {
    std::vector<std::uint8_t> bytes;
};

// The inner mutex guards clock only; the pointer to this whole state is guarded separately by
// g_state_mutex.
struct null_async_state {
    completion_thread completions{"orvo null compl"};
    std::mutex mutex;
    double clock = 0.0; // GPU seconds handed out so far
};

std::mutex g_state_mutex;
std::unique_ptr<null_async_state> g_state;

// The lock covers the read of the pointer, not its later use, so callers must be finished with the
// result before gfx_async_release_backend destroys the state. Before init and after release the
// result is null, which the callers here check for.
null_async_state* state() {
    std::lock_guard lock(g_state_mutex);
    return g_state.get();
}

} // namespace

void gfx_async_init_backend() {
    nb::record("gfx_async_init_backend", "");
    std::lock_guard lock(g_state_mutex);
    // A second init keeps the running state, with its thread and clock, instead of replacing it.
    if (!g_state)
        g_state = std::make_unique<null_async_state>();
}

void gfx_async_release_backend() {
    nb::record("gfx_async_release_backend", "");
    // Declared outside the locked block so that the state is destroyed after g_state_mutex is
    // released. Code that calls state() during the teardown then gets null at once instead of
    // waiting for the lock.
    std::unique_ptr<null_async_state> s;
    {
        std::lock_guard lock(g_state_mutex);
        s = std::move(g_state);
    }
}

void* gfx_async_create_queue_backend() {
    void* q = nb::new_object();
    nb::record("gfx_async_create_queue_backend", fmt::format("{}", q));
    return q;
}

void gfx_async_destroy_queue_backend(void* queue) {
    nb::record("gfx_async_destroy_queue_backend", fmt::format("{}", queue));
}

void* gfx_async_new_command_buffer_backend(void* queue, const char* label) {
    // Without an initialised state no buffer is made. The null result is accepted by the
    // add-handler, record and commit functions, which then drop their work.
    void* cb = state() ? new null_command_buffer() : nullptr;
    nb::record("gfx_async_new_command_buffer_backend", fmt::format("queue={} label={} cb={}", queue, label, cb));
    return cb;
}

void gfx_async_add_completed_handler_backend(void* command_buffer, gfx_async_completed_handler handler) {
    if (command_buffer)
        static_cast<null_command_buffer*>(command_buffer)->handlers.push_back(std::move(handler));
}

// Steps run here on the committing thread, in the order they were recorded, and only the handlers
// move to the completion thread. A handler therefore starts after the effects of the steps are in
// place.
void gfx_async_commit_backend(void* command_buffer) {
    nb::record("gfx_async_commit_backend", fmt::format("{}", command_buffer));
    // Ownership is taken before the checks, so a buffer committed when there is no state is still
    // freed, with its steps and handlers discarded unrun.
    std::unique_ptr<null_command_buffer> cb(static_cast<null_command_buffer*>(command_buffer));
    null_async_state* s = state();
    if (!cb || !s)
        return;
    for (auto& step : cb->steps)
        step();
    // Frees whatever the steps captured now, on this thread, rather than when the completion
    // thread drops the buffer.
    cb->steps.clear();
    double start = 0.0;
    {
        // Reading and advancing the clock under one lock gives concurrent commits spans that do
        // not overlap: the first gets 0.000 to 0.001, the second 0.001 to 0.002.
        std::lock_guard lock(s->mutex);
        start = s->clock;
        s->clock += 0.001;
    }
    // The shared_ptr makes the lambda copyable and keeps the buffer alive while the handlers
    // receive its address.
    s->completions.post([cb = std::shared_ptr<null_command_buffer>(std::move(cb)), start] {
        for (auto& h : cb->handlers)
            h(cb.get(), start, start + 0.001);
    });
}

void gfx_async_record_backend(void* command_buffer, std::function<void()> step) {
    nb::record("gfx_async_record_backend", fmt::format("{}", command_buffer));
    // Empty steps are dropped here because the commit loop calls its entries unchecked, and
    // calling an empty std::function throws.
    if (command_buffer && step)
        static_cast<null_command_buffer*>(command_buffer)->steps.push_back(std::move(step));
}

void gfx_async_progress_backend() {}

bool gfx_async_is_completion_thread_backend() {
    null_async_state* s = state();
    return s && s->completions.is_current();
}

void gfx_async_upload_task_backend(const gfx_async::upload_task& d, const gfx_async::context& c, gfx_buffer_data*,
                                   texture_data* texture) {
    nb::record("gfx_async_upload_task_backend", fmt::format("cb={} {}x{} bytes={}", c.command_buffer,
                                                            texture->desc.width, texture->desc.height, d.size));
    // The bytes reach the staging buffer when the batch executes, as on the GPU back end.
    gfx_async::record_main_thread_step(c, [b = d.buffer, data = d.data, size = d.size] {
        // The buffer is looked up when the step runs, not when the task is recorded, so a handle
        // that no longer resolves makes the step return false. The lambda captures the data
        // pointer, not the bytes, so the source must stay valid until then.
        auto* rs = resource_system::ptr;
        gfx_buffer_data* slot = rs ? rs->get_gfx_buffer_data(b) : nullptr;
        if (!slot || !slot->contents)
            return false;
        // A null source or zero size skips the copy but still goes on to report the configured
        // result.
        if (data && size)
            std::memcpy(slot->contents, data, size);
        return nb::success("gfx_async_upload_task_backend");
    });
}

void gfx_async_download_task_backend(const gfx_async::download_task& d, const gfx_async::context& c, gfx_buffer_data*,
                                     texture_data* texture) {
    // A zero extent means the full texture extent: width 0 and height 64 on a 256x128 texture are
    // logged as 256x64. No bytes are moved.
    const int w = d.width ? static_cast<int>(d.width) : texture->desc.width;
    const int h = d.height ? static_cast<int>(d.height) : texture->desc.height;
    nb::record("gfx_async_download_task_backend", fmt::format("cb={} {},{} {}x{}", c.command_buffer, d.x, d.y, w, h));
}

void gfx_async_copy_task_backend(const gfx_async::copy_task&, const gfx_async::context& c, texture_data* source,
                                 texture_data*) {
    nb::record("gfx_async_copy_task_backend",
               fmt::format("cb={} {}x{}", c.command_buffer, source->desc.width, source->desc.height));
}

void* new_staging_buffer_backend(std::size_t length) {
    nb::record("new_staging_buffer_backend", fmt::format("{}", length));
    auto b = std::make_unique<null_staging_buffer>();
    b->bytes.assign(length, 0);
    // Ownership leaves as an untyped pointer; release_staging_buffer_backend must get it back, as
    // that is where it is cast and deleted.
    return b.release();
}

std::size_t staging_buffer_length_backend(const void* buffer) {
    return buffer ? static_cast<const null_staging_buffer*>(buffer)->bytes.size() : 0;
}

const void* staging_buffer_contents_backend(const void* buffer) {
    return buffer ? static_cast<const null_staging_buffer*>(buffer)->bytes.data() : nullptr;
}

void release_staging_buffer_backend(void* buffer) {
    nb::record("release_staging_buffer_backend", "");
    delete static_cast<null_staging_buffer*>(buffer);
}

// Fills the staging buffer as a GPU copy would, with byte k of row r = (r * 7 + k) & 0xff and the
// padding of each row 0xee, so the packing of the rows is visible.
// A region outside the mip level, or a failure set for the function, copies nothing.
void texture_download_copy_backend(void* command_buffer, const texture_download_region& r, void* staging,
                                   std::atomic<bool>* copied) {
    nb::record("texture_download_copy_backend", fmt::format("cb={} {},{} {}x{} level={} pitch={}", command_buffer, r.x,
                                                            r.y, r.width, r.height, r.mip_level, r.pitch));
    auto& bytes = static_cast<null_staging_buffer*>(staging)->bytes;
    auto* rs = resource_system::ptr;
    const texture_data* t = rs ? rs->get_texture_data(r.source) : nullptr;
    const int b = t ? texture_pixelformat_bytesize(t->desc.format) : 0;
    // Each level halves the size, rounded down and held at 1 or more: a 256x100 texture at level 3
    // is 32x12, and at level 8 it is 1x1.
    const int level_w = t ? std::max(t->desc.width >> r.mip_level, 1) : 0;
    const int level_h = t ? std::max(t->desc.height >> r.mip_level, 1) : 0;
    // The region may touch the level's edge but not cross it: on a level 32 wide, x=20 with width
    // 12 passes and width 13 does not. On rejection both the staging bytes and the copied flag
    // keep their earlier values.
    if (!t || b <= 0 || r.mip_level < 0 || r.mip_level >= std::max(t->desc.mip_levels, 1) || r.x < 0 || r.y < 0 ||
        r.x + r.width > level_w || r.y + r.height > level_h || !nb::success("texture_download_copy_backend"))
        return;
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0xee});
    // Rows start pitch bytes apart. With pitch 256 and 10 pixels of 4 bytes, row 1 fills bytes 256
    // to 295 with 7 to 46, and bytes 296 to 511 keep the fill value. The buffer must hold the last
    // row's pixels at that pitch.
    for (int row = 0; row < r.height; ++row)
        for (int k = 0; k < r.width * b; ++k)
            bytes[static_cast<std::size_t>(row) * r.pitch + static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>((row * 7 + k) & 0xff);
    // Set after the bytes are written, so a thread that reads true from the atomic also sees the
    // finished copy.
    if (copied)
        copied->store(true);
}

} // namespace orvo::system
