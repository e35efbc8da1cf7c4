/*
 * Moves pixels to and from textures with one worker thread per direction, each working on a fixed
 * array of slots whose indices travel through rings. An upload goes from free_slots to pending,
 * gets its texture on the main thread, returns through done and is reported on the worker. A
 * download is recorded in a batch on its worker, and the batch's completion copies the rows into
 * memory-pool blocks and delivers them. Main-thread work that is refused waits in a backlog the
 * workers retry. Slots become free again only after a delay, and a shared live flag stops late
 * tasks from touching a released owner.
 */
#include "orvo/system/texture_transfers.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "orvo/core/utils.h"
#include "orvo/system/backend.h"
#include "orvo/system/memory_pool.h"
#include "orvo/system/profiler.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/task_manager.h"
#include "orvo/system/texture_pool.h"

namespace orvo::system {

namespace {

constexpr std::uint32_t gpu_task_color = 0xff71cc2e;

bool task_manager_ready() {
    const task_manager* tm = task_manager::ptr;
    return tm && tm->is_running() && tm->m_context;
}

// While main-thread work waits in a backlog, the transfer threads look again this often.
constexpr auto backlog_retry = std::chrono::milliseconds(5);

// A memory-pool block on its way to a receiver: returned to the pool unless handed over, so a
// delivery that never runs (a dropped main-thread task) does not keep it.
class pool_block {
public:
    explicit pool_block(void* data) : m_data(data) {}
    ~pool_block() {
        if (m_data && memory_pool::ptr)
            memory_pool::ptr->release_allocation(m_data);
    }
    pool_block(const pool_block&) = delete;
    pool_block& operator=(const pool_block&) = delete;
    // Leaves null behind, so the destructor does nothing and the receiver must return the block to
    // the pool.
    void* hand_over() { return std::exchange(m_data, nullptr); }

private:
    void* m_data;
};

void reset_ring(transfer_slot_ring& r) { r.reset_counters(); }

// Afterwards the ring holds the indices 0 to count - 1, each once; whoever takes an index has that
// slot alone until it is pushed back.
void fill_free_slots(transfer_slot_ring& r, int count) {
    reset_ring(r);
    for (int i = 0; i < count; ++i) {
        int v = i; // push swaps its argument with the ring's old entry
        r.push(v);
    }
}

// Puts a delivered slot back on free_slots after one main-thread turn and the delete queue's delay;
// clear drops the slot's callback first. Nothing happens once the owner was released (live false).
template <typename Clear>
void recycle_slot(main_thread_backlog& backlog, const std::shared_ptr<std::atomic<bool>>& live,
                  transfer_slot_ring& free_slots, int index, Clear clear) {
    // live is captured as a shared pointer, so it can be read after the owner is gone. free_slots
    // is only a reference into the owner, which is why the flag is tested before it is used.
    backlog.post([live, &free_slots, index, clear] {
        if (!*live)
            return;
        if (auto* rs = resource_system::ptr)
            rs->enqueue_custom_action(
                [live, &free_slots, index, clear] {
                    // Tested again because the owner may have been released between the
                    // main-thread turn and the delayed action.
                    if (!*live)
                        return;
                    // Must come before the push: once the index is free, a new request may store
                    // its callback in the slot, and clearing would wipe it.
                    clear();
                    int i = index; // push swaps its argument with the ring's old entry
                    free_slots.push(i);
                },
                0);
    });
}
} // namespace

// ---- main_thread_backlog ------------------------------------------------------------------------

bool main_thread_backlog::hand_over_locked() {
    // The caller holds m_mutex. Work goes out from the front and stops at the first refusal, which
    // keeps the order: if A and B are accepted and C is refused, A and B are erased, C stays first
    // and the result is false.
    task_manager* tm = task_manager::ptr;
    std::size_t sent = 0;
    while (sent < m_waiting.size() && tm && tm->enqueue_main_thread("", m_waiting[sent]))
        ++sent;
    m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(sent));
    return m_waiting.empty();
}

// New work joins the end before anything is sent, so it cannot overtake older waiting work. False
// means something still waits, not that fn was lost.
bool main_thread_backlog::post(std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    m_waiting.push_back(std::move(fn));
    return hand_over_locked();
}

bool main_thread_backlog::retry() {
    std::lock_guard lock(m_mutex);
    return m_waiting.empty() || hand_over_locked();
}

bool main_thread_backlog::empty() {
    std::lock_guard lock(m_mutex);
    return m_waiting.empty();
}

void main_thread_backlog::clear() {
    // Declared before the lock, so it is destroyed after the unlock. Destroying the functions can
    // run destructors such as pool_block's, and these should not run under m_mutex.
    std::vector<std::function<void()>> dropped;
    std::lock_guard lock(m_mutex);
    dropped.swap(m_waiting);
}

// ---- texture_transfers --------------------------------------------------------------------------

bool texture_transfers::upload(texture_upload_desc d) {
    texture_uploader* u = texture_uploader::ptr;
    return u && u->push(std::move(d));
}

bool texture_transfers::upload_queue_full() {
    const texture_uploader* u = texture_uploader::ptr;
    // A missing uploader counts as full, so callers hold back in both cases.
    return !u || u->free_slots.empty();
}

bool texture_transfers::download(texture_download_desc d) {
    texture_downloader* dl = texture_downloader::ptr;
    return dl && dl->push(std::move(d));
}

std::uint32_t texture_transfers::download_queue_size() {
    const texture_downloader* dl = texture_downloader::ptr;
    return dl ? dl->free_slots.pending() : 0;
}

// ---- texture_uploader ---------------------------------------------------------------------------

texture_uploader::~texture_uploader() {
    // The thread pointer doubles as the sign that init ran and release did not. Destroying a
    // joinable std::thread would end the program.
    if (transfer_thread)
        release();
}

void texture_uploader::init(std::function<void()> start) {
    on_start = std::move(start);
    // Slots, live flag and running must be set before the thread starts; with running still false,
    // run would leave its loop at once.
    fill_free_slots(free_slots, slot_count);
    m_live = std::make_shared<std::atomic<bool>>(true);
    running = true;
    transfer_thread = std::make_unique<std::thread>([this] { run(); });
}

void texture_uploader::wake() {
    // With the mutex held, the notification cannot fall between a waiter's check of its condition
    // and its going to sleep.
    std::lock_guard lock(wake_mutex);
    wake_cv.notify_all();
}

bool texture_uploader::push(texture_transfers::texture_upload_desc d) {
    int i = -1;
    if (!free_slots.take(i))
        return false;
    upload_slot& s = slots[static_cast<std::size_t>(i)];
    // Only the data pointer is copied, and the main thread reads through it later, so the caller
    // must keep the pixels valid until on_uploaded runs.
    s.desc = d.desc;
    s.desc.double_buffered = false;
    s.on_uploaded = std::move(d.on_uploaded);
    s.user_data = d.user_data;
    // Cleared so that an upload that never gets a texture reports 0 rather than the slot's
    // previous one.
    s.texture = 0;
    s.fence = 0;
    // Publishes the index to the worker, so all slot fields have to be written before it.
    pending.push(i);
    wake();
    return true;
}

void texture_uploader::run() {
    core::utils::set_thread_name("orvo::system::texture_uploader");
    if (on_start)
        on_start();
    while (running) {
        int i = -1;
        // One request per pass; if more are pending, the wait below returns at once.
        if (pending.take(i))
            process(i);
        while (!done.empty()) {
            const int j = done.peek(0);
            upload_slot& s = slots[static_cast<std::size_t>(j)];
            if (s.fence) {
                if (auto* rs = resource_system::ptr)
                    rs->release(fence{s.fence}, -1, nullptr);
                s.fence = 0;
            }
            int taken = -1;
            done.take(taken);
            if (s.on_uploaded)
                s.on_uploaded({texture{s.texture}, s.user_data});
            recycle(j);
        }
        const bool waiting = !m_backlog.retry();
        std::unique_lock lock(wake_mutex);
        const auto ready = [this] { return !running || !pending.empty() || !done.empty(); };
        // Nothing signals that the main thread has room again, so refused work is retried on a
        // timer. Without such work the wait has no time limit.
        if (waiting)
            wake_cv.wait_for(lock, backlog_retry, ready);
        else
            wake_cv.wait(lock, [&] { return ready() || !m_backlog.empty(); });
    }
}

void texture_uploader::process(int index) {
    // Texture creation and upload need the GL context: the main thread does them and hands the slot
    // back through `done`.
    if (!task_manager_ready()) {
        // The caller still gets its callback, with texture 0, when run drains done in the same
        // pass.
        done.push(index);
        return;
    }
    // The copied flag outlives the uploader, so a task that runs after release sees false and
    // leaves this alone.
    m_backlog.post([this, index, live = m_live] {
        if (*live)
            make_texture(index);
    });
}

void texture_uploader::make_texture(int index) {
    upload_slot& s = slots[static_cast<std::size_t>(index)];
    auto* rs = resource_system::ptr;
    if (rs) {
        const void* data = s.desc.data;
        const std::uint64_t size = s.desc.data_size;
        // Hides the pixels while the texture is found or made, so new_texture gets only the shape.
        // Pooled and new textures then both receive their content through update_texture.
        s.desc.data = nullptr;
        s.desc.data_size = 0;
        const std::uint64_t key = texture_pool::get_texture_bits(s.desc);
        texture t;
        if (texture_pool* tp = texture_pool::ptr; tp && tp->has_texture(key))
            t = tp->get_texture(key);
        // Also reached when another thread took the pooled texture between has_texture and
        // get_texture.
        if (!t) {
            texture_desc d = s.desc;
            // The pool's flag, so the texture can go to texture_pool once it is no longer
            // referenced.
            d.flags |= 1u;
            t = rs->new_texture(d);
        }
        s.texture = t.id;
        s.desc.data = data;
        s.desc.data_size = size;
        if (t)
            rs->update_texture(t, s.desc);
        s.fence = rs->new_fence().id;
    }
    // Reached without a resource system too, so the slot is always reported and recycled. The push
    // may change index, which is not read afterwards.
    done.push(index);
    wake();
}

// Dropping the callback also frees whatever it captured, instead of holding it until the slot's
// next use.
void texture_uploader::recycle(int index) {
    recycle_slot(m_backlog, m_live, free_slots, index,
                 [this, index] { slots[static_cast<std::size_t>(index)].on_uploaded = nullptr; });
}

void texture_uploader::release() {
    // Both flags change before the wake: running ends the loop, and live turns tasks already
    // queued elsewhere into no-ops. Requests still pending are dropped without a callback.
    running = false;
    if (m_live)
        *m_live = false;
    wake();
    if (transfer_thread && transfer_thread->joinable())
        transfer_thread->join();
    transfer_thread.reset();
    // Backlog, fences and rings are touched only after the join, when the worker can no longer use
    // them.
    m_backlog.clear();
    if (auto* rs = resource_system::ptr)
        for (auto& s : slots)
            if (s.fence) {
                // Left over from uploads the main thread finished but run had not yet taken from
                // done.
                rs->release(fence{s.fence}, -1, nullptr);
                s.fence = 0;
            }
    reset_ring(free_slots);
    reset_ring(done);
    reset_ring(pending);
}

// ---- texture_downloader -------------------------------------------------------------------------

texture_downloader::~texture_downloader() {
    if (transfer_thread)
        release();
}

void texture_downloader::init(std::function<void()> start) {
    on_start = std::move(start);
    // At most two batches may be in flight; run takes a permit for each and complete_batch gives
    // it back.
    download_inflight = std::make_unique<moodycamel::LightweightSemaphore>(2);
    fill_free_slots(free_slots, slot_count);
    m_live = std::make_shared<std::atomic<bool>>(true);
    running = true;
    m_thread_done = false;
    transfer_thread = std::make_unique<std::thread>([this] {
        run();
        // Set as the thread's last act, so release can poll it and keep driving GPU progress
        // instead of blocking in join.
        m_thread_done = true;
    });
}

void texture_downloader::wake() {
    std::lock_guard lock(wake_mutex);
    wake_cv.notify_all();
}

bool texture_downloader::push(texture_transfers::texture_download_desc d) {
    int i = -1;
    // The handle is tested first, so a request for texture 0 does not use up a slot.
    if (!d.texture || !free_slots.take(i))
        return false;
    download_slot& s = slots[static_cast<std::size_t>(i)];
    s.texture = d.texture;
    s.mip_level = d.mip_level;
    s.x = d.x;
    s.y = d.y;
    s.width = d.width;
    s.height = d.height;
    s.on_main_thread = d.on_main_thread;
    s.on_downloaded = std::move(d.on_downloaded);
    s.user_data = d.user_data;
    s.valid = false;
    pending.push(i);
    wake();
    return true;
}

void texture_downloader::run() {
    core::utils::set_thread_name("orvo::system::texture_downloader");
    if (on_start)
        on_start();
    std::vector<int> batch;
    while (running) {
        batch.clear();
        int i = -1;
        // Everything pending goes into one batch and so into one command buffer.
        while (pending.take(i))
            batch.push_back(i);
        if (batch.empty()) {
            // Deliveries and recyclings the main-thread ring refused are handed over from here.
            const bool waiting = !m_backlog.retry();
            std::unique_lock lock(wake_mutex);
            const auto ready = [this] { return !running || !pending.empty(); };
            if (waiting)
                wake_cv.wait_for(lock, backlog_retry, ready);
            else // a completion that posts into the backlog wakes this wait
                wake_cv.wait(lock, [&] { return ready() || !m_backlog.empty(); });
            continue;
        }
        // Blocks while two batches are unfinished; requests pushed meanwhile gather for the next
        // batch.
        download_inflight->wait();
        record_batch(batch);
    }
}

void texture_downloader::record_batch(const std::vector<int>& batch) {
    auto* rs = resource_system::ptr;
    void* cb = gfx_async_new_command_buffer_backend(nullptr, "downloader");
    for (const int i : batch) {
        download_slot& s = slots[static_cast<std::size_t>(i)];
        // A slot skipped below keeps valid false, yet stays in the batch, so its receiver still
        // hears back, with no data.
        s.valid = false;
        s.copied = false;
        const texture_data* t = rs && cb ? rs->get_texture_data(s.texture) : nullptr;
        if (!t)
            continue;
        s.bytes_per_pixel = texture_pixelformat_bytesize(t->desc.format);
        // Either size being 0 selects the texture's full size.
        const bool region = s.width != 0 && s.height != 0;
        s.copy_width = region ? s.width : t->desc.width;
        s.copy_height = region ? s.height : t->desc.height;
        if (s.bytes_per_pixel <= 0 || s.copy_width <= 0 || s.copy_height <= 0)
            continue;
        s.pitch = texture_download_pitch(static_cast<std::uint32_t>(s.copy_width * s.bytes_per_pixel));
        // Rows lie pitch bytes apart in the staging buffer: if 50 rows have a pitch of 512, it
        // needs 25,600 bytes.
        const std::size_t need = std::size_t{s.pitch} * static_cast<std::size_t>(s.copy_height);
        // The buffer stays with the slot between requests and is replaced only when too small.
        // This batch owns the slot, so no earlier copy is still writing to it.
        if (!s.staging_buffer || staging_buffer_length_backend(s.staging_buffer) < need) {
            if (s.staging_buffer)
                release_staging_buffer_backend(s.staging_buffer);
            s.staging_buffer = new_staging_buffer_backend(need);
        }
        if (!s.staging_buffer)
            continue;
        texture_download_copy_backend(
            cb, {s.texture, static_cast<int>(s.mip_level), s.x, s.y, s.copy_width, s.copy_height, s.pitch},
            s.staging_buffer, &s.copied);
        // valid says the copy was recorded; copied, filled in through the pointer above, says it
        // was made. Delivery needs both.
        s.valid = true;
    }
    if (!cb) {
        // No handler will ever fire without a command buffer, so the batch completes here;
        // otherwise its permit would stay taken and release would wait forever.
        complete_batch(batch, 0.0, 0.0);
        return;
    }
    // The batch is captured by value because run clears its vector for the next round. The handler
    // is attached before the commit so that it is in place when the work finishes.
    gfx_async_add_completed_handler_backend(
        cb, [this, batch](void*, double gpu_start, double gpu_end) { complete_batch(batch, gpu_start, gpu_end); });
    gfx_async_commit_backend(cb);
}

void texture_downloader::complete_batch(const std::vector<int>& batch, double gpu_start, double gpu_end) {
    if (!task_manager_ready()) {
        download_inflight->signal();
        return;
    }
    log_gpu_task("downloader", gpu_start, gpu_end, gpu_task_color);
    auto* rs = resource_system::ptr;
    for (const int i : batch) {
        download_slot& s = slots[static_cast<std::size_t>(i)];
        texture_transfers::download_result result{s.texture, nullptr, 0, s.user_data};
        // A copy that was not made (texture released meanwhile, region outside the mip level, staging
        // buffer not made) delivers no bytes: data null, size 0.
        if (s.valid && s.copied.load() && rs && rs->get_texture_data(s.texture) && memory_pool::ptr) {
            // The result is packed, without the padding between staging rows. For 100 x 50 pixels
            // of 4 bytes and a pitch of 512, row is 400, the third row moves from offset 1024 to
            // 800, and the block holds 20,000 bytes.
            const std::size_t row =
                static_cast<std::size_t>(s.copy_width) * static_cast<std::size_t>(s.bytes_per_pixel);
            const std::size_t rows = static_cast<std::size_t>(s.copy_height);
            const memory_pool::allocation a = memory_pool::ptr->alloc(row * rows, nullptr);
            const auto* src = static_cast<const std::uint8_t*>(staging_buffer_contents_backend(s.staging_buffer));
            if (a.data && src)
                for (std::size_t r = 0; r < rows; ++r)
                    std::memcpy(static_cast<std::uint8_t*>(a.data) + r * row, src + r * s.pitch, row);
            result.data = a.data;
            result.size = a.data ? a.size : 0;
        }
        // Without a receiver the block goes back to the pool with `block`.
        auto block = std::make_shared<pool_block>(result.data);
        if (s.on_downloaded && s.on_main_thread) {
            m_backlog.post([fn = s.on_downloaded, result, block] {
                // From here the receiver owns the memory, so this comes before the call.
                block->hand_over();
                fn(result);
            });
        } else if (s.on_downloaded) {
            // Without on_main_thread the callback runs right here, on whichever thread completes
            // the batch.
            block->hand_over();
            s.on_downloaded(result);
        }
    }
    // The slots are queued for recycling before the in-flight slot is freed: release() may destroy
    // this object as soon as it is.
    for (const int i : batch)
        recycle(i);
    if (!m_backlog.empty())
        wake(); // the thread retries what the ring refused
    download_inflight->signal();
}

void texture_downloader::recycle(int index) {
    recycle_slot(m_backlog, m_live, free_slots, index,
                 [this, index] { slots[static_cast<std::size_t>(index)].on_downloaded = nullptr; });
}

void texture_downloader::release() {
    running = false;
    // Slots already queued for recycling are then left alone, as their tasks test this flag first.
    if (m_live)
        *m_live = false;
    wake();
    if (transfer_thread && transfer_thread->joinable()) {
        // The thread may wait for an in-flight slot that only the main thread's progress frees.
        while (!m_thread_done) {
            gfx_async_progress_backend();
            std::this_thread::yield();
        }
        transfer_thread->join();
    }
    transfer_thread.reset();
    if (download_inflight) {
        // Getting both permits proves that no batch is in flight. Each wait lasts at most 1000
        // microseconds, then GPU progress is driven so the completions can run.
        for (int i = 0; i < 2; ++i)
            while (!download_inflight->wait(1000))
                gfx_async_progress_backend();
        // Gives both permits back, so the semaphore is left at its starting count.
        download_inflight->signal(2);
    }
    // Completions post to the backlog and read the staging buffers, so both are let go only after
    // the last batch has finished.
    m_backlog.clear();
    for (auto& s : slots)
        if (s.staging_buffer) {
            release_staging_buffer_backend(s.staging_buffer);
            s.staging_buffer = nullptr;
        }
    reset_ring(free_slots);
    reset_ring(done);
    reset_ring(pending);
}

} // namespace orvo::system
