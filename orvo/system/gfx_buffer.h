// CPU-visible staging buffers and their size-class pool. Any thread (a new buffer is made on the
// back end's thread only, see resource_system::on_backend_thread); the pool's mutex is never held
// while a buffer is created.
#pragma once

#include <cstdint>

#include "orvo/system/handles.h"

namespace orvo::system {

struct gfx_buffer_desc {
    std::uint64_t size = 0; // bytes
    gfx_buffer::mode mode = gfx_buffer::mode::upload;
};

// One class per 8,294,400 bytes (one 1920x1080 RGBA8 frame): (size + 8294399) / 8294400.
inline constexpr std::uint64_t gfx_buffer_class_bytes = 8294400;
constexpr int gfx_buffer_size_class(std::uint64_t size) {
    return static_cast<int>((size + gfx_buffer_class_bytes - 1) / gfx_buffer_class_bytes);
}

// Recycles released buffers by mode and size class. init/release run at start-up and shutdown on the
// main thread; the rest from any thread while the pool exists.
class gfx_buffer_pool {
public:
    inline static gfx_buffer_pool* ptr = nullptr;

    // Creates (init) or destroys (release) the pool state; release leaves the parked buffers allocated.
    static void init();
    static void release();
    static bool is_initialized();

    // The oldest parked buffer of the smallest class >= size_class(d.size) of d.mode, else a new
    // buffer of whole classes; 0 when the pool does not exist or no buffer can be made (also off the
    // back end's thread when nothing is parked).
    static gfx_buffer get_buffer(const gfx_buffer_desc& d);
    static gfx_buffer request(std::uint64_t size, gfx_buffer::mode mode);
    // Parks a live buffer at the back of its class; a stale or already parked handle is ignored.
    static void release(gfx_buffer b);
    // Parked buffers of one mode and class (tests and diagnostics).
    static std::size_t parked(gfx_buffer::mode mode, int size_class);
};

} // namespace orvo::system
