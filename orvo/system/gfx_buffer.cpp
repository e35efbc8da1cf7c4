// GPU staging buffers, fences and the size-class buffer pool.
#include "orvo/system/gfx_buffer.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/resource_system.h"

namespace orvo::system {
namespace {

// Parked handles sorted by size class, oldest first within a class. A class is present in a map
// only while it holds at least one buffer: request erases a deque it empties, and release creates
// one only to fill it. request depends on this when it calls front() without a check.
struct gfx_buffer_pool_impl {
    std::map<int, std::deque<gfx_buffer>> buffers; // every mode but download
    std::map<int, std::deque<gfx_buffer>> download_buffers;
    std::mutex mutex;

    // Hands out a reference into the pool, so the caller holds the mutex for as long as it uses
    // the map.
    std::map<int, std::deque<gfx_buffer>>& classes(int mode) {
        return mode == static_cast<int>(gfx_buffer::mode::download) ? download_buffers : buffers;
    }

    // A larger class may serve a smaller request, not the reverse: 10,000,000 bytes is class 2, so
    // a parked class 1 buffer is passed over, and a class 3 one is taken when no class 2 is
    // parked.
    gfx_buffer request(std::uint64_t size, gfx_buffer::mode mode) {
        const int wanted = gfx_buffer_size_class(size);
        {
            std::lock_guard lock(mutex);
            auto& map = classes(static_cast<int>(mode));
            if (const auto it = map.lower_bound(wanted); it != map.end()) {
                const gfx_buffer b = it->second.front();
                it->second.pop_front();
                if (it->second.empty())
                    map.erase(it);
                return b;
            }
        }
        // Rounding up to whole classes lets the buffer serve any later request of its class:
        // 10,000,000 bytes become 2 x 8,294,400 = 16,588,800.
        return gfx_buffer_pool_alloc_new_backend(static_cast<std::size_t>(wanted) * gfx_buffer_class_bytes, mode);
    }

    // Mode and class are read from the live slot, so the caller needs only the handle and the
    // buffer lands in the map that request searches for that mode.
    void release(gfx_buffer b) {
        auto* rs = resource_system::ptr;
        gfx_buffer_data* slot = rs ? rs->get_gfx_buffer_data(b) : nullptr;
        if (!slot)
            return;
        const int size_class = gfx_buffer_size_class(slot->size);
        const int mode = slot->mode;
        std::lock_guard lock(mutex);
        auto& parked = classes(mode)[size_class];
        // A buffer parked twice would later be handed to two users at once.
        if (std::find(parked.begin(), parked.end(), b) == parked.end())
            parked.push_back(b);
    }
};

std::unique_ptr<gfx_buffer_pool_impl> s_gfx_buffer_pool;
// Carries no state; it only gives ptr a target, while the static methods work on
// s_gfx_buffer_pool.
gfx_buffer_pool s_gfx_buffer_pool_object;

// Subtracting after the offset check avoids the wrap that offset + size could suffer near 2^64.
// For a 100-byte buffer, offset 60 with size 40 passes and size 41 fails. A buffer without a CPU
// pointer in contents fails for every range.
bool in_bounds(const gfx_buffer_data* slot, std::uint64_t size, std::uint64_t offset) {
    return slot->contents && offset <= slot->size && size <= slot->size - offset;
}

} // namespace

void gfx_buffer_pool::init() {
    s_gfx_buffer_pool = std::make_unique<gfx_buffer_pool_impl>();
    ptr = &s_gfx_buffer_pool_object;
}

void gfx_buffer_pool::release() {
    s_gfx_buffer_pool.reset();
    ptr = nullptr;
}

bool gfx_buffer_pool::is_initialized() { return s_gfx_buffer_pool != nullptr; }

gfx_buffer gfx_buffer_pool::get_buffer(const gfx_buffer_desc& d) { return request(d.size, d.mode); }

gfx_buffer gfx_buffer_pool::request(std::uint64_t size, gfx_buffer::mode mode) {
    return s_gfx_buffer_pool ? s_gfx_buffer_pool->request(size, mode) : gfx_buffer{};
}

void gfx_buffer_pool::release(gfx_buffer b) {
    if (s_gfx_buffer_pool)
        s_gfx_buffer_pool->release(b);
}

std::size_t gfx_buffer_pool::parked(gfx_buffer::mode mode, int size_class) {
    if (!s_gfx_buffer_pool)
        return 0;
    std::lock_guard lock(s_gfx_buffer_pool->mutex);
    auto& map = s_gfx_buffer_pool->classes(static_cast<int>(mode));
    // find, not operator[]: the latter would insert an empty deque, on which request would then
    // call front().
    const auto it = map.find(size_class);
    return it == map.end() ? 0 : it->second.size();
}

// The native buffer is made first and belongs to the local state until init_gfx_buffer_backend
// moves on to the slot. The two failures after a successful create, no buffer and no free slot,
// therefore release the state here before returning the empty handle.
gfx_buffer resource_system::new_gfx_buffer(const gfx_buffer_desc& d) {
    if (!backend_thread_or_refuse("resource_system::new_gfx_buffer", nullptr))
        return gfx_buffer{};
    gfx_buffer_backend_create_state state;
    if (!create_gfx_buffer_backend(&state, d))
        return gfx_buffer{};
    if (!state.buffer) {
        core::log()->error("resource_system::new_gfx_buffer: the back end made no buffer of {} bytes", d.size);
        release_gfx_buffer_create_state_backend(&state);
        return gfx_buffer{};
    }
    const resource_id id = gfx_buffers.emplace();
    if (id == 0) {
        core::log()->error("resource_system::new_gfx_buffer: failed to allocate buffer slot (max_gfx_buffers={}, "
                           "size={})",
                           max_gfx_buffers, d.size);
        release_gfx_buffer_create_state_backend(&state);
        return gfx_buffer{};
    }
    gfx_buffer_data* slot = gfx_buffers.lookup(id);
    init_gfx_buffer_backend(slot, &state);
    // The pool reads both fields back when the buffer is parked: size gives the class, mode the
    // map.
    slot->size = d.size;
    slot->mode = static_cast<int>(d.mode);
    return gfx_buffer{id};
}

gfx_buffer_data* resource_system::get_gfx_buffer_data(gfx_buffer b) { return b ? gfx_buffers.lookup(b.id) : nullptr; }

void resource_system::write(gfx_buffer b, const void* src, std::uint64_t size, std::uint64_t offset) {
    gfx_buffer_data* slot = get_gfx_buffer_data(b);
    if (!slot || size == 0)
        return;
    // A bad range is refused whole, not cut to the part that fits. A dead handle or a zero size
    // has already returned without a log line.
    if (!src || !in_bounds(slot, size, offset)) {
        core::log()->error("resource_system::write: range outside the buffer (id={}, size={}, offset={}, buffer={})",
                           b.id, size, offset, slot->size);
        return;
    }
    write_gfx_buffer_backend(slot, src, static_cast<std::size_t>(size), static_cast<std::size_t>(offset));
}

void resource_system::read(gfx_buffer b, void* dst, std::uint64_t size, std::uint64_t offset) {
    gfx_buffer_data* slot = get_gfx_buffer_data(b);
    if (!slot || size == 0)
        return;
    if (!dst || !in_bounds(slot, size, offset)) {
        core::log()->error("resource_system::read: range outside the buffer (id={}, size={}, offset={}, buffer={})",
                           b.id, size, offset, slot->size);
        return;
    }
    read_gfx_buffer_backend(slot, dst, static_cast<std::size_t>(size), static_cast<std::size_t>(offset));
}

void resource_system::release(gfx_buffer b, int, const char*) {
    if (!get_gfx_buffer_data(b))
        return;
    // The native buffer goes on the back end's thread; the slot stays taken until then.
    run_on_backend_thread([this, b] {
        // Looked up again because two releases of one handle can both pass the first check before
        // either step runs; the later one then finds no slot and does nothing.
        if (gfx_buffer_data* slot = get_gfx_buffer_data(b)) {
            release_gfx_buffer_backend(slot);
            gfx_buffers.remove(b.id);
        }
    });
}

// The handle is checked when the delayed call runs, not here, so one released in the meantime is
// simply ignored.
void resource_system::enqueue_release(gfx_buffer b, int, const char*) {
    enqueue_delayed([this, b] { release(b); });
}

fence resource_system::new_fence() {
    const resource_id id = fences.emplace();
    if (id == 0)
        return fence{};
    fence_data* slot = fences.lookup(id);
    slot->native = nullptr;
    create_fence_backend(slot);
    return fence{id};
}

// The back end is called even for an empty or dead handle, so release_fence_backend has to accept
// null. The slot is removed last because the back end still works on it.
void resource_system::release(fence f, int, const char*) {
    fence_data* slot = f ? fences.lookup(f.id) : nullptr;
    release_fence_backend(slot);
    if (slot)
        fences.remove(f.id);
}

} // namespace orvo::system
