// Receiver test fixture: a memory_pool that records every call, can refuse frames, puts canaries
// behind each buffer it hands out and finds requests that were granted but never committed, plus a
// probe that counts a receiver's on_event calls. Every member may be called from any thread; the
// waits take a deadline and return false when it passes.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvo/network/frame_stream.h"

namespace orvo::test {

// A granted request lives in granted_ from acquire until commit moves its bytes to frames_, so
// what is left in granted_ is what was never committed. Misuse by the receiver is collected in
// faults_ and not asserted here, so a test has to look at faults() itself.
class recording_pool final : public network::memory_pool {
public:
    // Each buffer is this much longer than asked for: 16 bytes become 80, with the canary in bytes
    // 16 to 79. An overrun of up to 64 bytes stays inside the vector and is reported instead of
    // damaging the heap.
    static constexpr std::size_t canary_bytes = 64;
    static constexpr std::uint8_t canary = 0xA5;
    // Differs from the canary, so a test can tell bytes the receiver never wrote from an overrun.
    static constexpr std::uint8_t unfilled = 0x5A; // what a granted buffer holds before the receiver writes

    struct request {
        // The id that acquire returned, or -2 for a refused request.
        int id;
        std::size_t data_size;
        std::size_t audio_size;
        bool audio_out_given; // the receiver passed a non-null audio out-pointer
        int reserved;
    };
    struct frame {
        int id;
        network::image_header header;
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> audio;
        std::chrono::steady_clock::time_point committed_at;
    };

    // Refuses every frame for which `refuse` answers true (sizes of the acquire call).
    void refuse_when(std::function<bool(std::size_t data_size, std::size_t audio_size)> refuse) {
        std::lock_guard lock(mutex_);
        refuse_ = std::move(refuse);
    }
    // Keep only the sizes and headers of committed frames, not their bytes (large streams).
    void keep_bytes(bool keep) {
        std::lock_guard lock(mutex_);
        // Read at commit, so a change also applies to buffers that were granted before it.
        keep_bytes_ = keep;
    }

    int acquire(std::uint8_t** data, std::size_t data_size, std::uint8_t** audio, std::size_t audio_size,
                int reserved) override {
        // Must come before the lock: its constructor takes mutex_ itself to record an overlap, and
        // would deadlock if this thread already held it. It also counts a call that is still
        // waiting for the mutex as overlapping.
        call_guard guard(*this);
        std::lock_guard lock(mutex_);
        const bool audio_out = audio != nullptr;
        // The predicate runs with mutex_ held, so it must not call back into the pool.
        if (refuse_ && refuse_(data_size, audio_size)) {
            requests_.push_back({-2, data_size, audio_size, audio_out, reserved});
            cv_.notify_all();
            return -2;
        }
        // A missing audio pointer is a fault only when audio is asked for. This path records no
        // request, so wait_for_requests does not count it, while it does count refused ones.
        if (!data || (audio_size > 0 && !audio_out)) {
            faults_.push_back("acquire without the out-pointers it needs");
            return -3;
        }
        const int id = next_id_++;
        // Map nodes do not move and the vectors are not resized after this call, so the pointers
        // handed out stay good until commit erases the entry.
        granted& g = granted_[id];
        g.data.assign(data_size + canary_bytes, unfilled);
        std::fill(g.data.begin() + static_cast<std::ptrdiff_t>(data_size), g.data.end(), canary);
        g.data_size = data_size;
        *data = g.data.data();
        // Without audio the vector stays empty and the receiver's audio pointer is left as it was.
        if (audio_size > 0) {
            g.audio.assign(audio_size + canary_bytes, unfilled);
            std::fill(g.audio.begin() + static_cast<std::ptrdiff_t>(audio_size), g.audio.end(), canary);
            g.audio_size = audio_size;
            *audio = g.audio.data();
        }
        requests_.push_back({id, data_size, audio_size, audio_out, reserved});
        cv_.notify_all();
        return id;
    }

    void commit(int request_id, const network::image_header* header) override {
        call_guard guard(*this);
        std::lock_guard lock(mutex_);
        if (!header) {
            faults_.push_back("commit without a header");
            return;
        }
        // -1 is no granted id but marks a header reported without a frame; granted_ and frames_
        // are not touched.
        if (request_id == -1) {
            reports_.push_back(*header);
            cv_.notify_all();
            return;
        }
        auto it = granted_.find(request_id);
        // A second commit of the same id ends here too, since the first one erased the entry.
        if (it == granted_.end()) {
            faults_.push_back("commit of id " + std::to_string(request_id) + " that is not outstanding");
            return;
        }
        // Has to happen before the erase below, which frees the buffers and the canaries with
        // them.
        check_canaries(request_id, it->second);
        frame f{request_id, *header, {}, {}, std::chrono::steady_clock::now()};
        if (keep_bytes_) {
            // Copies only data_size bytes, so the canary never appears in a recorded frame.
            f.data.assign(it->second.data.begin(),
                          it->second.data.begin() + static_cast<std::ptrdiff_t>(it->second.data_size));
            f.audio.assign(it->second.audio.begin(),
                           it->second.audio.begin() + static_cast<std::ptrdiff_t>(it->second.audio_size));
        }
        frames_.push_back(std::move(f));
        granted_.erase(it);
        cv_.notify_all();
    }

    std::vector<request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Returns a copy made under the lock, with the bytes of all frames; frame_count avoids that
    // cost when only the number matters.
    std::vector<frame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::size_t frame_count() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    // Headers reported with request id -1.
    std::vector<network::image_header> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // Ids granted and never committed.
    std::vector<int> uncommitted() const {
        std::lock_guard lock(mutex_);
        std::vector<int> ids;
        for (const auto& [id, g] : granted_)
            ids.push_back(id);
        return ids;
    }
    // Overwritten canaries (also of uncommitted buffers), bad commits, concurrent calls.
    std::vector<std::string> faults() const {
        std::lock_guard lock(mutex_);
        // Buffers still outstanding are checked anew on each call and added to the copy only, so
        // calling this twice does not store a fault twice.
        std::vector<std::string> out = faults_;
        for (const auto& [id, g] : granted_)
            if (!canaries_intact(g))
                out.push_back("canary behind the buffers of id " + std::to_string(id) + " overwritten");
        return out;
    }

    bool wait_for_frames(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        // Counts from the creation of the pool, not from this call: with three frames already
        // there, a wait for 3 returns at once.
        return wait([&] { return frames_.size() >= n; }, timeout);
    }
    bool wait_for_reports(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        return wait([&] { return reports_.size() >= n; }, timeout);
    }
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        return wait([&] { return requests_.size() >= n; }, timeout);
    }

private:
    struct granted {
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> audio;
        std::size_t data_size = 0;
        std::size_t audio_size = 0;
    };

    // Records a fault when two calls overlap: a receiver calls its pool from one thread at a time.
    struct call_guard {
        explicit call_guard(recording_pool& p) : pool(p) {
            // exchange returns the former value, so true means that another call was already
            // inside.
            if (pool.in_call_.exchange(true)) {
                std::lock_guard lock(pool.mutex_);
                pool.faults_.push_back("pool called concurrently");
            }
        }
        ~call_guard() { pool.in_call_.store(false); }
        recording_pool& pool;
    };

    static bool canaries_intact(const granted& g) {
        const auto intact = [](const std::vector<std::uint8_t>& b, std::size_t size) {
            // An empty vector was never handed out; a granted buffer of size 0 still has its 64
            // canary bytes.
            return b.empty() || std::all_of(b.begin() + static_cast<std::ptrdiff_t>(size), b.end(),
                                            [](std::uint8_t v) { return v == canary; });
        };
        return intact(g.data, g.data_size) && intact(g.audio, g.audio_size);
    }
    // The caller holds mutex_, as this writes to faults_.
    void check_canaries(int id, const granted& g) {
        if (!canaries_intact(g))
            faults_.push_back("canary behind the buffers of id " + std::to_string(id) + " overwritten");
    }

    template <typename Pred>
    bool wait(Pred pred, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        // Checks the predicate under the lock before it sleeps and after each wakeup, and returns
        // its last result at the deadline.
        return cv_.wait_for(lock, timeout, pred);
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::atomic<bool> in_call_{false};
    std::function<bool(std::size_t, std::size_t)> refuse_;
    bool keep_bytes_ = true;
    // Ids start at 0, which leaves the negative values to reports (-1) and failed calls (-2, -3).
    int next_id_ = 0;
    std::map<int, granted> granted_;
    std::vector<request> requests_;
    std::vector<frame> frames_;
    std::vector<network::image_header> reports_;
    std::vector<std::string> faults_;
};

// Counts a receiver's on_event calls and keeps the steady-clock time of each.
class event_probe {
public:
    std::function<void()> callback() {
        // Captures this, so the probe has to outlive whoever holds the callback.
        return [this] {
            std::lock_guard lock(mutex_);
            times_.push_back(std::chrono::steady_clock::now());
            cv_.notify_all();
        };
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return times_.size();
    }
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return times_.size() >= n; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

} // namespace orvo::test
