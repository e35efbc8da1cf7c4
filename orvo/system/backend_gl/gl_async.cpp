/*
 * Runs GPU transfers requested by other threads on the one thread that may call GL. A command
 * buffer collects closures while open, moves to the committed list, is executed by gl_async_poll
 * on the main thread and then waits in flight behind a fence. Once the fence signals, its
 * timestamps are read and its handlers are posted to the completion thread. The lists shared
 * between threads sit in one state object under its mutex, while the in-flight queue belongs to
 * the main thread alone. Init must come before any buffer is made, and release drains the
 * committed work before it destroys the state.
 */
#include <epoxy/gl.h>

#include "orvo/system/backend_gl/gl_async.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/backend_gl/gl_context_state.h"
#include "orvo/system/backend_gl/gl_device.h"
#include "orvo/system/backend_gl/gl_formats.h"
#include "orvo/system/backend_gl/gl_internal.h"
#include "orvo/system/completion_thread.h"
#include "orvo/system/gfx_async.h"
#include "orvo/system/globals.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/task_manager.h"

namespace orvo::system {

using namespace gl;

namespace {

// Exactly one holder owns a buffer at a time: the open list, the committed list, the in-flight
// queue, then the closure posted to the completion thread. Its address stays the same throughout,
// so it serves as the caller's handle.
struct gl_async_command_buffer {
    std::string label;
    std::vector<std::function<void()>> commands; // executed on the main thread
    std::vector<gfx_async_completed_handler> handlers;
    // Null until execute() has run the commands; from then on the fence and both queries need
    // deleting.
    GLsync fence = nullptr;
    GLuint queries[2] = {0, 0};
};

// The staging buffer's GL object is made on the main thread by the first copy into it.
struct gl_staging_buffer {
    std::size_t length = 0;
    GLuint name = 0;
    void* contents = nullptr;
};

// Work enters through the mutex-guarded lists from any thread and leaves through in_flight, which
// needs no lock because only the main thread touches it.
struct gl_async_state {
    completion_thread completions{"orvo gl compl"};
    std::mutex mutex;
    // Guarded by mutex.
    std::vector<std::unique_ptr<gl_async_command_buffer>> open;
    std::vector<std::unique_ptr<gl_async_command_buffer>> committed;
    std::vector<GLuint> dead_buffers; // staging buffers released off the main thread
    bool poll_queued = false;
    // Main thread only.
    std::deque<std::unique_ptr<gl_async_command_buffer>> in_flight;
};

std::mutex g_state_mutex;
std::unique_ptr<gl_async_state> g_state;

// The lock covers reading the pointer, not using it afterwards, so callers must be finished with
// the state before release destroys it.
gl_async_state* state() {
    std::lock_guard lock(g_state_mutex);
    return g_state.get();
}

// Queues one main-thread poll unless one is already queued. Caller holds s.mutex.
void queue_poll_locked(gl_async_state& s) {
    task_manager* tm = task_manager::ptr;
    // One queued poll takes the whole committed list, so ten commits in a row need only one.
    // Without a running task manager nothing is queued, and the work waits for the next direct
    // poll.
    if (s.poll_queued || !tm || !tm->is_running())
        return;
    s.poll_queued = true;
    tm->enqueue_main_thread("", [] { gl_async_poll(0); });
}

// Off-thread work runs in the context of the queue stored by start-up (the main window's): timestamp
// queries belong to one context, so a batch must complete in the context it ran in.
bool main_context_current() {
    gl_command_queue* q = current_queue();
    // With no queue stored there is no context to compare against, so the caller's context is
    // accepted.
    if (!q)
        return true;
    const gl_context_state* st = q->state();
    return st && st->is_current();
}

// Staging buffers stay mapped for their whole life, so the mapping is ended here before the name
// goes.
void delete_staging_name(GLuint name) {
    glUnmapNamedBuffer(name);
    glDeleteBuffers(1, &name);
}

// Brackets the steps with two timestamps and puts the fence after the second, so a signalled fence
// means that both query results are ready too. The flush hands the batch to the GPU now instead of
// at some later GL call.
void execute(gl_async_command_buffer& cb) {
    glCreateQueries(GL_TIMESTAMP, 2, cb.queries);
    glQueryCounter(cb.queries[0], GL_TIMESTAMP);
    for (auto& c : cb.commands)
        c();
    // Destroys the closures and what they captured on the main thread; the handlers stay for
    // completion.
    cb.commands.clear();
    glQueryCounter(cb.queries[1], GL_TIMESTAMP);
    cb.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
}

// Call only after the fence has signalled: reading GL_QUERY_RESULT earlier would block the main
// thread until the GPU caught up.
void complete(gl_async_state& s, std::unique_ptr<gl_async_command_buffer> cb) {
    GLuint64 t0 = 0, t1 = 0;
    glGetQueryObjectui64v(cb->queries[0], GL_QUERY_RESULT, &t0);
    glGetQueryObjectui64v(cb->queries[1], GL_QUERY_RESULT, &t1);
    glDeleteQueries(2, cb->queries);
    glDeleteSync(cb->fence);
    // Timestamps are in nanoseconds, so 2,500,000,000 becomes 2.5 seconds.
    const double start = static_cast<double>(t0) * 1e-9, end = static_cast<double>(t1) * 1e-9;
    // Shared ownership keeps the closure copyable, which a captured unique_ptr would not, and
    // keeps the buffer alive while its handlers receive its address.
    s.completions.post([cb = std::shared_ptr<gl_async_command_buffer>(std::move(cb)), start, end] {
        for (auto& h : cb->handlers)
            if (h)
                h(cb.get(), start, end);
    });
}

// The texture behind a handle when it is still live and has storage; else 0.
GLuint live_texture(texture t, const texture_data** out = nullptr) {
    auto* rs = resource_system::ptr;
    const texture_data* slot = rs ? rs->get_texture_data(t) : nullptr;
    if (!slot)
        return 0;
    // The mask keeps the index at 0 or 1, so a current of 3 picks textures[1].
    const GLuint name = gl_name(slot->textures[slot->current & 1]);
    GLint immutable = 0;
    // The flag is set only for textures given storage through the glTexStorage family, so a bare
    // name without storage counts as not live.
    if (name)
        glGetTextureParameteriv(name, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    if (!immutable)
        return 0;
    // Written on success only; callers that start with a null slot can test it afterwards.
    if (out)
        *out = slot;
    return name;
}

// Yields 0 for a released handle and also for a buffer smaller than need, so one test covers both
// at the call sites.
GLuint live_buffer(gfx_buffer b, std::uint64_t need) {
    auto* rs = resource_system::ptr;
    const gfx_buffer_data* slot = rs ? rs->get_gfx_buffer_data(b) : nullptr;
    return slot && slot->size >= need ? gl_name(slot->buffer) : 0;
}

std::uint64_t bytes_of(const texture_data& t, int w, int h) {
    // Each factor is widened before multiplying, so large textures do not overflow 32 bits. A 1920
    // x 1080 region of 4-byte pixels gives 8,294,400.
    return static_cast<std::uint64_t>(texture_pixelformat_bytesize(t.desc.format)) * static_cast<std::uint64_t>(w) *
           static_cast<std::uint64_t>(h);
}

// Whether the w x h region at (x, y) lies inside level `level` of the texture.
bool region_inside(const texture_data& t, int level, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    if (level < 0 || level >= std::max(t.desc.mip_levels, 1) || x < 0 || y < 0 || w <= 0 || h <= 0)
        return false;
    // Each level halves the size but never goes below 1: a width of 1024 is 128 at level 3. There
    // x = 100 with w = 28 still fits, and w = 29 does not. The sums are 64-bit, so large offsets
    // cannot wrap round into range.
    const std::int64_t lw = std::max(t.desc.width >> level, 1), lh = std::max(t.desc.height >> level, 1);
    return x + w <= lw && y + h <= lh;
}

// Fences and queries of work dropped at release: fences are shared by the contexts of the group, the
// queries belong to the main context, which deletes them once it is current again.
void drop_unfinished(gl_async_state& s) {
    // Main thread only, since it walks in_flight. The handlers of the dropped buffers are
    // destroyed without being called.
    std::vector<GLuint> queries;
    for (auto& cb : s.in_flight) {
        if (cb->fence)
            glDeleteSync(cb->fence);
        queries.insert(queries.end(), std::begin(cb->queries), std::end(cb->queries));
    }
    s.in_flight.clear();
    gl_command_queue* q = current_queue();
    gl_context_state* main = q ? q->state() : nullptr;
    if (main)
        main->orphaned_queries.insert(main->orphaned_queries.end(), queries.begin(), queries.end());
}

} // namespace

namespace gl {

// The single place where committed work is executed and finished work is retired. Other threads
// return at once, so they may call it freely but gain nothing by it.
void gl_async_poll(unsigned long long wait_ns) {
    gl_async_state* s = state();
    if (!s || !is_main_thread())
        return;
    if (!main_context_current()) {
        // The main window's next frame poll, or a commit, brings the work back.
        std::lock_guard lock(s->mutex);
        // Cleared even though nothing ran; if it stayed set, no later commit could queue another
        // poll.
        s->poll_queued = false;
        return;
    }
    std::vector<std::unique_ptr<gl_async_command_buffer>> ready;
    std::vector<GLuint> dead;
    {
        std::lock_guard lock(s->mutex);
        s->poll_queued = false;
        // Swapping the lists out lets the steps run without the mutex, so other threads can go on
        // recording and committing meanwhile.
        ready.swap(s->committed);
        dead.swap(s->dead_buffers);
    }
    for (const GLuint name : dead)
        delete_staging_name(name);
    // Execution follows commit order, and in_flight keeps that order, so the front buffer is the
    // oldest.
    for (auto& cb : ready) {
        execute(*cb);
        s->in_flight.push_back(std::move(cb));
    }
    bool waited = false;
    while (!s->in_flight.empty()) {
        // Only the first check may block. With a wait of 1,000,000 and three buffers in flight,
        // the oldest gets up to one millisecond and the other two are merely tested.
        const GLuint64 timeout = waited ? 0 : wait_ns;
        const GLenum r = glClientWaitSync(s->in_flight.front()->fence, GL_SYNC_FLUSH_COMMANDS_BIT, timeout);
        waited = true;
        // A timeout or a failed wait leaves this buffer at the front. Later ones are not looked
        // at, so handlers are posted in execution order.
        if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED)
            break;
        std::unique_ptr<gl_async_command_buffer> cb = std::move(s->in_flight.front());
        s->in_flight.pop_front();
        complete(*s, std::move(cb));
    }
    // Unfinished work, or work committed while the steps ran, needs another turn, because this
    // poll's queued flag has already been cleared.
    std::lock_guard lock(s->mutex);
    if (!s->in_flight.empty() || !s->committed.empty())
        queue_poll_locked(*s);
}

} // namespace gl

void gfx_async_init_backend() {
    // A second init keeps the existing state and the work in it.
    std::lock_guard lock(g_state_mutex);
    if (!g_state)
        g_state = std::make_unique<gl_async_state>();
}

// Polls until the committed, in-flight and dead-buffer lists are all empty. Buffers still open are
// not waited for; they go with the state and their steps and handlers never run.
void gfx_async_release_backend() {
    gl_async_state* s = state();
    if (!s)
        return;
    // Everything committed runs and completes before the state goes.
    for (;;) {
        {
            std::lock_guard lock(s->mutex);
            if (s->committed.empty() && s->in_flight.empty() && s->dead_buffers.empty())
                break;
        }
        // Polling would make no progress under these conditions, so the loop has to give up here
        // or it would spin forever.
        if (!is_main_thread() || !main_context_current()) {
            core::log()->error("gfx_async_release_backend: unfinished GPU work dropped (not on the main thread with "
                               "the main context current)");
            if (is_main_thread())
                drop_unfinished(*s);
            break;
        }
        // Waits up to a millisecond per turn for the oldest fence, which keeps the loop from
        // spinning at full speed.
        gl_async_poll(1'000'000);
    }
    std::unique_ptr<gl_async_state> gone;
    {
        std::lock_guard lock(g_state_mutex);
        // The state is moved out under the lock but destroyed after it. The join waits for running
        // handlers, and a handler that calls state() would deadlock if the lock were still held.
        // From here on state() returns null.
        gone = std::move(g_state);
    }
    // Joins the completion thread after its last handlers ran.
    gone.reset();
}

// The state's address serves as a non-null token. Buffer creation ignores the queue argument, so
// all buffers share one committed list and destroying a queue has nothing to free.
void* gfx_async_create_queue_backend() { return state(); }
void gfx_async_destroy_queue_backend(void*) {}

void* gfx_async_new_command_buffer_backend(void*, const char* label) {
    gl_async_state* s = state();
    if (!s)
        return nullptr;
    auto cb = std::make_unique<gl_async_command_buffer>();
    cb->label = label ? label : "";
    std::lock_guard lock(s->mutex);
    // The list holds pointers, so its growth moves no buffer and the returned address stays good
    // while other threads add theirs.
    s->open.push_back(std::move(cb));
    return s->open.back().get();
}

// Takes no lock: until commit the buffer belongs to the thread that builds it.
void gfx_async_add_completed_handler_backend(void* command_buffer, gfx_async_completed_handler handler) {
    if (command_buffer)
        static_cast<gl_async_command_buffer*>(command_buffer)->handlers.push_back(std::move(handler));
}

void gfx_async_commit_backend(void* command_buffer) {
    gl_async_state* s = state();
    if (!s || !command_buffer)
        return;
    {
        std::lock_guard lock(s->mutex);
        // The handle is only compared here, not dereferenced, so a buffer committed twice is found
        // missing from the open list and reported.
        const auto it = std::find_if(s->open.begin(), s->open.end(),
                                     [command_buffer](const auto& p) { return p.get() == command_buffer; });
        if (it == s->open.end()) {
            core::log()->error("gfx_async_commit_backend: not an open command buffer ({})", command_buffer);
            return;
        }
        s->committed.push_back(std::move(*it));
        s->open.erase(it);
        queue_poll_locked(*s);
    }
    // On the main thread the work starts at once without waiting for the queued poll. This must
    // stay outside the block above, because the poll locks the same mutex.
    if (is_main_thread())
        gl_async_poll(0);
}

// Like the handlers, steps are appended without a lock, so none may be added once the buffer is
// committed.
void gfx_async_record_backend(void* command_buffer, std::function<void()> step) {
    if (command_buffer && step)
        static_cast<gl_async_command_buffer*>(command_buffer)->commands.push_back(std::move(step));
}

// The wait is in nanoseconds: 1,000,000 is one millisecond.
void gfx_async_progress_backend() { gl_async_poll(1'000'000); }

bool gfx_async_is_completion_thread_backend() {
    gl_async_state* s = state();
    return s && s->completions.is_current();
}

// ---- Task bodies: recorded on the worker thread, executed on the main thread ------------------

void gfx_async_upload_task_backend(const gfx_async::upload_task& d, const gfx_async::context& c, gfx_buffer_data*,
                                   texture_data*) {
    // The bytes go into the staging buffer when the step runs, in order with the GPU's use of the
    // buffer by earlier steps, so uploads may share one staging buffer.
    gfx_async::record_main_thread_step(c, [t = d.texture, b = d.buffer, data = d.data, size = d.size] {
        // The slot is looked up when the step runs, because the texture may have been released or
        // replaced since it was recorded.
        const texture_data* slot = nullptr;
        const GLuint tex = live_texture(t, &slot);
        if (!tex)
            return false;
        const int w = slot->desc.width, h = slot->desc.height;
        // The buffer must hold the whole level and any bytes written first. A 256 x 256 texture of
        // 4-byte pixels needs 262,144 bytes, and data of 300,000 bytes raises that to 300,000.
        const GLuint buf = live_buffer(b, std::max<std::uint64_t>(bytes_of(*slot, w, h), data ? size : 0));
        const gl_format f = gl_pixel_format(slot->desc.format);
        if (!buf || !f.internal_format)
            return false;
        // Without data the upload takes whatever the staging buffer already holds.
        if (data && size)
            glNamedBufferSubData(buf, 0, static_cast<GLsizeiptr>(size), data);
        note_texture_write();
        gl_tight_rows rows;
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buf);
        // With an unpack buffer bound, the null pointer means offset 0 in that buffer.
        glTextureSubImage2D(tex, 0, 0, 0, w, h, f.format, f.type, nullptr);
        // Left bound, it would make later uploads treat their client pointers as offsets into this
        // buffer.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        return true;
    });
}

void gfx_async_download_task_backend(const gfx_async::download_task& d, const gfx_async::context& c, gfx_buffer_data*,
                                     texture_data*) {
    // The step captures a rebuilt description whose last member is left empty, so only the region
    // and the two handles travel with it.
    gfx_async::record_main_thread_step(
        c, [d = gfx_async::download_task{d.x, d.y, d.width, d.height, d.texture, d.buffer, {}}] {
            const texture_data* slot = nullptr;
            const GLuint tex = live_texture(d.texture, &slot);
            if (!tex)
                return false;
            // Zero means the full texture width, not the rest of the row: x = 10 with width 0 on a
            // 256-pixel texture asks for columns up to 266 and is refused below.
            const int w = d.width ? static_cast<int>(d.width) : slot->desc.width;
            const int h = d.height ? static_cast<int>(d.height) : slot->desc.height;
            if (!region_inside(*slot, 0, d.x, d.y, w, h))
                return false;
            const std::uint64_t need = bytes_of(*slot, w, h);
            const GLuint buf = live_buffer(d.buffer, need);
            const gl_format f = gl_pixel_format(slot->desc.format);
            if (!buf || !f.internal_format)
                return false;
            gl_tight_rows rows;
            glBindBuffer(GL_PIXEL_PACK_BUFFER, buf);
            // need is passed as the size limit too, so GL refuses to write beyond the bytes that
            // were checked.
            glGetTextureSubImage(tex, 0, static_cast<GLint>(d.x), static_cast<GLint>(d.y), 0, w, h, 1, f.format, f.type,
                                 static_cast<GLsizei>(need), nullptr);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            return true;
        });
}

void gfx_async_copy_task_backend(const gfx_async::copy_task& d, const gfx_async::context& c, texture_data*,
                                 texture_data*) {
    gfx_async::record_main_thread_step(c, [src = d.source, dst = d.destination] {
        const texture_data* s = nullptr;
        const texture_data* t = nullptr;
        const GLuint a = live_texture(src, &s);
        const GLuint b = live_texture(dst, &t);
        // The destination must take the source's full size: 512 x 512 into 256 x 256 is refused,
        // while a larger destination keeps its pixels outside the copied corner.
        if (!a || !b || !region_inside(*t, 0, 0, 0, s->desc.width, s->desc.height))
            return false;
        note_texture_write();
        glCopyImageSubData(a, gl_texture_target(s->desc.type), 0, 0, 0, 0, b, gl_texture_target(t->desc.type), 0, 0, 0,
                           0, s->desc.width, s->desc.height, 1);
        return true;
    });
}

// ---- Downloader staging buffers ------------------------------------------------------------------

void* new_staging_buffer_backend(std::size_t length) {
    // Makes no GL call, so any thread may do it; the caller owns the result until it hands it to
    // release_staging_buffer_backend.
    auto b = std::make_unique<gl_staging_buffer>();
    b->length = length;
    return b.release();
}

std::size_t staging_buffer_length_backend(const void* buffer) {
    return buffer ? static_cast<const gl_staging_buffer*>(buffer)->length : 0;
}

const void* staging_buffer_contents_backend(const void* buffer) {
    // Null until the first copy step has created and mapped the GL buffer.
    return buffer ? static_cast<const gl_staging_buffer*>(buffer)->contents : nullptr;
}

void release_staging_buffer_backend(void* buffer) {
    // Takes ownership first, so the record is freed on every path; a name of 0 means that no copy
    // ever made a GL object.
    std::unique_ptr<gl_staging_buffer> b(static_cast<gl_staging_buffer*>(buffer));
    if (!b || !b->name)
        return;
    if (is_main_thread()) {
        delete_staging_name(b->name);
        return;
    }
    if (gl_async_state* s = state()) {
        std::lock_guard lock(s->mutex);
        // GL cannot be called here, so only the name is passed on, and the next poll on the main
        // thread deletes it.
        s->dead_buffers.push_back(b->name);
        queue_poll_locked(*s);
    }
}

void texture_download_copy_backend(void* command_buffer, const texture_download_region& r, void* staging,
                                   std::atomic<bool>* copied) {
    if (!command_buffer || !staging)
        return;
    auto* cb = static_cast<gl_async_command_buffer*>(command_buffer);
    // The step keeps raw pointers to the staging record and to the flag, so both must outlive its
    // execution.
    cb->commands.push_back([r, b = static_cast<gl_staging_buffer*>(staging), copied] {
        const texture_data* slot = nullptr;
        const GLuint tex = live_texture(r.source, &slot);
        const gl_format f = slot ? gl_pixel_format(slot->desc.format) : gl_format{};
        // A texture that is not live leaves slot null, so format and pixel size fall back to
        // values that end the step below.
        const int bpp = slot ? texture_pixelformat_bytesize(slot->desc.format) : 0;
        if (!tex || !f.internal_format || bpp <= 0)
            return;
        if (!region_inside(*slot, r.mip_level, r.x, r.y, r.width, r.height)) {
            core::log()->error("texture_download_copy_backend: region {},{} {}x{} is outside mip level {} of the "
                               "{}x{} texture",
                               r.x, r.y, r.width, r.height, r.mip_level, slot->desc.width, slot->desc.height);
            return;
        }
        if (!b->name) {
            // A persistent, coherent mapping stays valid while the GPU writes, so the contents can
            // be read from another thread after the fence without further GL calls.
            const GLbitfield flags = GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
            glCreateBuffers(1, &b->name);
            // GL rejects storage of zero bytes, so an empty buffer still gets one.
            glNamedBufferStorage(b->name, static_cast<GLsizeiptr>(std::max<std::size_t>(b->length, 1)), nullptr, flags);
            b->contents =
                glMapNamedBufferRange(b->name, 0, static_cast<GLsizeiptr>(std::max<std::size_t>(b->length, 1)), flags);
            if (!b->contents) {
                core::log()->error("texture_download_copy_backend: staging buffer of {} bytes could not be made",
                                   b->length);
                glDeleteBuffers(1, &b->name);
                // With the name back at 0 the next copy tries again, and release finds nothing to
                // delete.
                b->name = 0;
                return;
            }
        }
        gl_tight_rows rows;
        // GL counts the row length in pixels: a pitch of 1024 bytes with 4-byte pixels gives 256,
        // even when the region is only 200 wide. The pitch must be a multiple of the pixel size,
        // as the division drops any remainder.
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(r.pitch) / bpp);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, b->name);
        glGetTextureSubImage(tex, r.mip_level, r.x, r.y, 0, r.width, r.height, 1, f.format, f.type,
                             static_cast<GLsizei>(b->length), nullptr);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        // Pack state belongs to the context, so a leftover row length would space out the rows of
        // later read-backs.
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        // Says that the copy was issued, not that the bytes have arrived; readers must still wait
        // for the command buffer to complete.
        if (copied)
            copied->store(true);
    });
}

} // namespace orvo::system
