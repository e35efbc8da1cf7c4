// Process side of the GL back end: device and queue, frame-complete registration, GPU buffers,
// fences and the renderer information.
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "orvo/core/debug_assert.h"
#include "orvo/core/logger.h"
#include "orvo/system/backend.h"

#include "orvo/system/backend_gl/gl_async.h"
#include "orvo/system/backend_gl/gl_device.h"
#include "orvo/system/backend_gl/gl_formats.h"
#include "orvo/system/backend_gl/gl_internal.h"
#include "orvo/system/globals.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/system_info.h"

namespace orvo::system {

using namespace gl;

// Nothing is created here: whatever pointers the description holds, null included, are what the
// globals hold afterwards.
void system_init_backend(const system_desc& d) {
    auto* g = get_globals();
    g->device = d.device;
    g->command_queue = d.command_queue;
    if (d.gpu_capture)
        core::log()->error("Failed to start Metal GPU capture");
}

// The unique_ptr frees the device when initialisation fails and the caller gets null. On success
// release() hands ownership to the caller, who gives it back through destroy_device_backend.
void* create_device_backend() {
    auto device = std::make_unique<gl_device>();
    if (!device->init_from_current_context())
        return nullptr;
    return device.release();
}

// The cast carries no type check, so the pointer must be one that create_device_backend returned;
// null is allowed because deleting null does nothing.
void destroy_device_backend(void* device) { delete static_cast<gl_device*>(device); }
void* create_command_queue_backend() { return new gl_command_queue(); }
void destroy_command_queue_backend(void* queue) { delete static_cast<gl_command_queue*>(queue); }

// A null queue yields a null command buffer, and commit_command_buffer_backend ignores null, so
// the result can be passed on unchecked.
void* new_command_buffer_backend(void* queue, const char* label) {
    return queue ? static_cast<gl_command_queue*>(queue)->new_command_buffer(label) : nullptr;
}

void commit_command_buffer_backend(void* queue, void* command_buffer) {
    if (queue && command_buffer)
        static_cast<gl_command_queue*>(queue)->commit(command_buffer);
}

// The off-thread records are polled even when the queue is null, and with the default wait of 0
// ns, so this call does not block on their fences.
void poll_command_queue_backend(void* queue) {
    if (queue)
        static_cast<gl_command_queue*>(queue)->poll();
    gl_async_poll();
}

void wait_idle_command_queue_backend(void* queue) {
    if (queue)
        static_cast<gl_command_queue*>(queue)->wait_idle();
}

void wait_for_frame_slot_backend(void* queue, std::size_t max_in_flight) {
    if (queue)
        static_cast<gl_command_queue*>(queue)->wait_for_frame_slot(max_in_flight);
}

// The callback is filed under the command buffer current at the time of the call, so it belongs to
// the frame being recorded. The first one creates the list, and later ones keep their order.
void on_frame_complete_backend(render_system* rs, std::function<void()> fn) {
    rs->frame_complete_callbacks[rs->command_buffer].push_back(std::move(fn));
}

void info_gpu_memory_backend(double* allocated, double* recommended) {
    // GL core reports no memory figures; with the NVX extension, allocated is the dedicated memory in
    // use and recommended the dedicated memory (both reported in KiB). Otherwise 0 and 0.
    double used = 0.0, total = 0.0;
    const gl_device* dev = current_device();
    // The driver is asked only when both results are wanted; a caller passing just one pointer
    // receives 0 through it.
    if (allocated && recommended && dev && dev->memory_info) {
        GLint dedicated_kib = 0, available_kib = 0;
        glGetIntegerv(GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX, &dedicated_kib);
        glGetIntegerv(GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX, &available_kib);
        // With 8388608 KiB dedicated and 6291456 available, total is 8589934592 bytes and used is
        // 2097152 KiB, or 2147483648 bytes. The conversion to double comes before the
        // multiplication because such byte counts overflow a GLint. The two max calls keep used
        // between 0 and total.
        if (dedicated_kib > 0) {
            total = static_cast<double>(dedicated_kib) * 1024.0;
            used = static_cast<double>(std::max(dedicated_kib - std::max(available_kib, 0), 0)) * 1024.0;
        }
    }
    if (allocated)
        *allocated = used;
    if (recommended)
        *recommended = total;
}

// Entries are appended, so what out already holds stays. Without a device the adapter is "Unknown"
// and the id is sixteen zeros. std::hash promises equal results only within one run, so the id is
// no key to store.
void info_renderer_backend(std::vector<std::pair<std::string, std::string>>& out) {
    const gl_device* dev = current_device();
    const std::string name = dev ? dev->renderer : std::string();
    // The renderer text names the hardware; the GL vendor text helps where it does not.
    std::string vendor = gpu_vendor(name);
    if (vendor == "Unknown" && dev)
        vendor = gpu_vendor(dev->vendor);
    out.emplace_back("Vendor", vendor);
    out.emplace_back("Adapter", name.empty() ? "Unknown" : name);
    // GL has no registry id; the device id is the hash of the renderer text.
    out.emplace_back("Device ID", fmt::format("0x{:016X}", name.empty() ? 0ull
                                                                        : static_cast<unsigned long long>(
                                                                              std::hash<std::string>{}(name))));
}

// ---- GPU buffers: persistent, coherent mappings, so write and read are plain copies ----------

bool create_gfx_buffer_backend(gfx_buffer_backend_create_state* out, const gfx_buffer_desc& desc) {
    DEBUG_ASSERT(is_main_thread(), core::OrvoModule, "GL buffers are created on the main thread");
    *out = {};
    // GL takes a signed size, so a larger value would turn negative in the cast further down.
    if (desc.size > static_cast<std::uint64_t>(std::numeric_limits<GLsizeiptr>::max())) {
        core::log()->error("create_gfx_buffer_backend: buffer of {} bytes could not be made", desc.size);
        return false;
    }
    // glGetError reports errors left by earlier calls too; without this, an old one would be taken
    // for a failure of the storage call.
    gl_clear_errors();
    GLuint name = 0;
    glCreateBuffers(1, &name);
    if (!name) {
        core::log()->error("create_gfx_buffer_backend: buffer of {} bytes could not be made", desc.size);
        return false;
    }
    const GLbitfield flags = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    // GL rejects storage of zero bytes, so an empty buffer gets one byte and can still be mapped.
    const auto size = static_cast<GLsizeiptr>(std::max<std::uint64_t>(desc.size, 1));
    // The storage must be created with each mapping bit used later. The dynamic bit is added only
    // here because glMapNamedBufferRange does not accept it.
    glNamedBufferStorage(name, size, nullptr, flags | GL_DYNAMIC_STORAGE_BIT);
    // Failed storage is never mapped, so both kinds of failure arrive as null contents and share
    // one clean-up.
    void* contents = glGetError() == GL_NO_ERROR ? glMapNamedBufferRange(name, 0, size, flags) : nullptr;
    if (!contents) {
        core::log()->error("create_gfx_buffer_backend: buffer of {} bytes could not be made", desc.size);
        glDeleteBuffers(1, &name);
        return false;
    }
    out->buffer = gl_handle(name);
    out->contents = contents;
    return true;
}

// Ownership moves to the slot. Clearing the state keeps a later
// release_gfx_buffer_create_state_backend from deleting the buffer the slot now holds.
void init_gfx_buffer_backend(gfx_buffer_data* slot, gfx_buffer_backend_create_state* state) {
    slot->buffer = state->buffer;
    slot->contents = state->contents;
    *state = {};
}

void release_gfx_buffer_create_state_backend(gfx_buffer_backend_create_state* state) {
    if (GLuint name = gl_name(state->buffer)) {
        glUnmapNamedBuffer(name);
        glDeleteBuffers(1, &name);
    }
    *state = {};
}

// The caller keeps offset + size within the buffer. The mapping is coherent, so no flush is
// needed, but nothing here waits for GPU commands still reading the range.
void write_gfx_buffer_backend(gfx_buffer_data* slot, const void* src, std::size_t size, std::size_t offset) {
    if (slot->contents)
        std::memcpy(static_cast<std::uint8_t*>(slot->contents) + offset, src, size);
}

// GPU results are complete only once the commands that write them have finished; this copy does
// not wait for them.
void read_gfx_buffer_backend(gfx_buffer_data* slot, void* dst, std::size_t size, std::size_t offset) {
    if (slot->contents)
        std::memcpy(dst, static_cast<const std::uint8_t*>(slot->contents) + offset, size);
}

// Clearing both fields makes a second release harmless and turns later reads and writes into
// no-ops.
void release_gfx_buffer_backend(gfx_buffer_data* slot) {
    if (GLuint name = gl_name(slot->buffer)) {
        glUnmapNamedBuffer(name);
        glDeleteBuffers(1, &name);
    }
    slot->buffer = nullptr;
    slot->contents = nullptr;
}

gfx_buffer gfx_buffer_pool_alloc_new_backend(std::size_t size, gfx_buffer::mode mode) {
    auto* rs = resource_system::ptr;
    return rs ? rs->new_gfx_buffer({size, mode}) : gfx_buffer{};
}

// Fences are placeholders: waits return at once, ordering comes from the frame delays.
void create_fence_backend(fence_data*) {}
void release_fence_backend(fence_data*) {}

} // namespace orvo::system
