// Texture uploads and downloads off the frame: an uploader thread that makes (or takes from the
// texture pool) a texture per request and fills it, and a downloader thread that copies texture
// regions back into memory-pool blocks. 16 request slots each; push from any thread. The GL work of
// both runs on the main thread (through the task manager's main-thread queue and the back end's
// command buffers); upload callbacks run on the uploader thread, download callbacks on the main
// thread or the back end's completion thread as the request asks.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The semaphore header relies on the queue header's macros.
#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include "orvo/system/handles.h"
#include "orvo/system/ring_buffer.h"
#include "orvo/system/texture_desc.h"

namespace orvo::system {

using transfer_slot_ring = ring_buffer<int, 16>;

// Work for the main thread that the task manager's ring refused (it was full): kept in order and
// handed over again by retry, so that no texture step, delivery or slot recycling is lost. Any thread.
class main_thread_backlog {
public:
    // Queues fn for the main thread behind anything still waiting here; false when it has to wait
    // for a retry.
    bool post(std::function<void()> fn);
    // Hands the waiting work over, oldest first, until the ring refuses; true when nothing waits.
    bool retry();
    bool empty();
    // Drops the waiting work unrun (release).
    void clear();

private:
    bool hand_over_locked();

    std::mutex m_mutex;
    std::vector<std::function<void()>> m_waiting;
};

// Bytes between rows of a download's staging buffer: the row raised to a multiple of 64.
constexpr std::uint32_t texture_download_pitch(std::uint32_t row_bytes) { return (row_bytes + 63u) / 64u * 64u; }

class texture_transfers {
public:
    inline static texture_transfers* ptr = nullptr;

    struct upload_result {
        ::orvo::system::texture texture; // 0 when none could be made
        void* user_data = nullptr;
    };

    struct texture_upload_desc {
        texture_desc desc; // data and data_size name the pixels; they stay the caller's until on_uploaded
        std::function<void(const upload_result&)> on_uploaded; // uploader thread; may be empty
        void* user_data = nullptr;
    };

    struct download_result {
        ::orvo::system::texture texture;
        // A memory-pool block of tight rows; the receiver owns it and gives it back with
        // memory_pool::release_allocation. Null (size 0) when the copy failed (the texture is gone, the
        // region lies outside the mip level, no staging buffer) or the pool had no block.
        void* data = nullptr;
        std::uint64_t size = 0;
        void* user_data = nullptr;
    };

    struct texture_download_desc {
        ::orvo::system::texture texture; // 0 is refused
        std::uint32_t mip_level = 0;
        std::int32_t x = 0, y = 0;
        // Both non-zero, else the texture's level-0 size (so a level above 0 needs both given). The
        // region must lie inside the mip level, else the download delivers no data.
        std::int32_t width = 0, height = 0;
        bool on_main_thread = false; // deliver on the main thread, else on the completion thread
        std::function<void(const download_result&)> on_downloaded;
        void* user_data = nullptr;
    };

    // Any thread. False without an uploader / downloader or when every slot is taken.
    static bool upload(texture_upload_desc d);
    static bool upload_queue_full();
    static bool download(texture_download_desc d);
    static std::uint32_t download_queue_size(); // free download slots; 0 without a downloader
};

struct upload_slot {
    texture_desc desc;
    std::function<void(const texture_transfers::upload_result&)> on_uploaded;
    void* user_data = nullptr;
    std::uint32_t texture = 0;
    std::uint32_t fence = 0;
};

class texture_uploader {
public:
    inline static texture_uploader* ptr = nullptr;
    static constexpr int slot_count = 16;

    texture_uploader() = default;
    ~texture_uploader(); // releases when still running
    texture_uploader(const texture_uploader&) = delete;
    texture_uploader& operator=(const texture_uploader&) = delete;

    // Stores on_start, fills free_slots with 0..15 and starts the thread. Main thread.
    void init(std::function<void()> start);
    // Stops and joins the thread and empties the rings: later pushes find no slot. Main thread.
    void release();
    bool push(texture_transfers::texture_upload_desc d);

    std::function<void()> on_start;
    std::unique_ptr<std::thread> transfer_thread;
    std::atomic<bool> running{false};
    transfer_slot_ring free_slots, pending, done;
    std::array<upload_slot, slot_count> slots{};
    std::mutex wake_mutex;
    std::condition_variable wake_cv;

private:
    void run();
    void process(int index);
    void make_texture(int index);
    void recycle(int index);
    void wake();

    // Cleared by release(); main-thread tasks and delayed actions still queued check it.
    std::shared_ptr<std::atomic<bool>> m_live;
    main_thread_backlog m_backlog;
};

struct download_slot {
    void* staging_buffer = nullptr; // back-end staging buffer, kept for reuse
    ::orvo::system::texture texture;
    std::uint32_t mip_level = 0;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool on_main_thread = false;
    std::function<void(const texture_transfers::download_result&)> on_downloaded;
    void* user_data = nullptr;
    // Set by the downloader thread for the batch in flight.
    std::int32_t copy_width = 0, copy_height = 0, bytes_per_pixel = 0;
    std::uint32_t pitch = 0;
    bool valid = false;              // the texture was live when the copy was recorded
    std::atomic<bool> copied{false}; // set by the back end once the copy was issued
};

class texture_downloader {
public:
    inline static texture_downloader* ptr = nullptr;
    static constexpr int slot_count = 16;

    texture_downloader() = default;
    ~texture_downloader();
    texture_downloader(const texture_downloader&) = delete;
    texture_downloader& operator=(const texture_downloader&) = delete;

    void init(std::function<void()> start);
    // Stops the thread, waits for its command buffers, frees the staging buffers, empties the rings.
    void release();
    bool push(texture_transfers::texture_download_desc d);

    std::function<void()> on_start;
    std::unique_ptr<std::thread> transfer_thread;
    std::atomic<bool> running{false};
    std::mutex wake_mutex;
    std::condition_variable wake_cv;
    transfer_slot_ring free_slots, pending, done;
    std::array<download_slot, slot_count> slots{};
    std::unique_ptr<moodycamel::LightweightSemaphore> download_inflight;

private:
    void run();
    void record_batch(const std::vector<int>& batch);
    void complete_batch(const std::vector<int>& batch, double gpu_start, double gpu_end);
    void recycle(int index);
    void wake();

    std::shared_ptr<std::atomic<bool>> m_live;
    std::atomic<bool> m_thread_done{false};
    main_thread_backlog m_backlog;
};

} // namespace orvo::system
