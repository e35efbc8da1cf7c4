/*
 * Implements the back-end calls without a graphics device: many of them append their name and
 * arguments to one shared, mutex-guarded recorder, which the query functions read back. Textures
 * and shaders get made-up handles that point at nothing, while buffers are real heap memory that
 * can be written and read. A per-function success switch lets the creation calls fail on demand.
 * Render passes run their checks, register a pipeline key, take a quad slot and log the resolved
 * result; a queued action later returns the slot. The slot ring has to be filled by
 * render_init_backend before passes draw from it.
 */
#include "orvo/system/backend_null/null_backend.h"

#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/geometry_builder.h"
#include "orvo/system/globals.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"

namespace orvo::system::null_backend {
namespace {

// One mutex guards all the fields. It is not recursive, so code that holds it must not call
// record, success or new_object, which lock it themselves.
struct recorder {
    std::mutex mutex;
    std::vector<call> calls;
    std::vector<std::string> off_thread;
    // Holds only the functions that were given an explicit result. The transparent comparator lets
    // success search by string_view without building a string.
    std::map<std::string, bool, std::less<>> success;
    std::uintptr_t next_object = 0x1000;
    // Keys seen since the last render_release_backend; a key is logged as built only when it is
    // first inserted.
    std::unordered_map<PipelineKey, std::uint64_t, PipelineKeyHash> pipelines;
};

// The local static is constructed on first use, and the language makes that initialisation
// thread-safe, so any thread may record first.
recorder& state() {
    static recorder r;
    return r;
}

} // namespace

std::vector<call> calls() {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    // The copy is made under the lock, so the caller can walk the result while other threads go on
    // recording.
    return r.calls;
}

// Matches the whole name, not a prefix. The "build_pipeline" entries pushed by the passes can be
// counted the same way.
std::size_t count(std::string_view function) {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    std::size_t n = 0;
    for (const auto& c : r.calls)
        n += c.function == function ? 1 : 0;
    return n;
}

// Clears the log and the success switches but keeps next_object and pipelines. Handles therefore
// do not repeat after a reset, and a pipeline built before it is not logged as built again.
void reset() {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    r.calls.clear();
    r.off_thread.clear();
    r.success.clear();
}

// The setting stays in force for later calls until it is overwritten or reset clears it; it is not
// used up by one failure.
void set_success(std::string_view function, bool ok) {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    r.success.insert_or_assign(std::string(function), ok);
}

bool success(std::string_view function) {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    const auto it = r.success.find(function);
    // A function without an entry succeeds, so only an explicit false makes a call fail.
    return it == r.success.end() || it->second;
}

std::vector<std::string> off_thread_calls() {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    return r.off_thread;
}

void record(std::string_view function, std::string detail) {
    // A zero main_thread counts as not set yet, and then no call is flagged. Once it is set, calls
    // from other threads are listed in off_thread as well as in calls.
    const bool off_thread = get_globals()->main_thread != pthread_t{} && !is_main_thread();
    auto& r = state();
    std::lock_guard lock(r.mutex);
    r.calls.push_back({std::string(function), std::move(detail)});
    if (off_thread)
        r.off_thread.emplace_back(function);
}

void* new_object() {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    // The step comes before the return, so the first handle is 0x1010 and the next 0x1020. The
    // values are distinct and non-null, which is enough for validity checks and comparisons, but
    // they must not be dereferenced.
    r.next_object += 0x10;
    return reinterpret_cast<void*>(r.next_object);
}

// Counts distinct keys, not passes: two passes with the same shader, format and bits add one. A
// reset does not change the number.
std::size_t pipeline_count() {
    auto& r = state();
    std::lock_guard lock(r.mutex);
    return r.pipelines.size();
}

} // namespace orvo::system::null_backend

namespace orvo::system {

namespace nb = null_backend;

// ---- Device ------------------------------------------------------------------------------------

void system_init_backend(const system_desc& d) {
    nb::record("system_init_backend",
               fmt::format("device={} queue={} gpu_capture={}", d.device, d.command_queue, d.gpu_capture));
    auto* g = get_globals();
    // Both handles are published in the globals exactly as the caller gave them, null included.
    g->device = d.device;
    g->command_queue = d.command_queue;
}

void system_release_backend() { nb::record("system_release_backend", ""); }

// The device and queue calls from here to wait_for_frame_slot_backend do nothing and return null
// where they return a value. They leave no log entries, so counting them gives zero.
void* create_device_backend() { return nullptr; }
void destroy_device_backend(void*) {}
void* create_command_queue_backend() { return nullptr; }
void destroy_command_queue_backend(void*) {}
void* new_command_buffer_backend(void*, const char*) { return nullptr; }
void commit_command_buffer_backend(void*, void*) {}
void poll_command_queue_backend(void*) {}
void wait_idle_command_queue_backend(void*) {}
void wait_for_frame_slot_backend(void*, std::size_t) {}

void on_frame_complete_backend(render_system* rs, std::function<void()> fn) {
    nb::record("on_frame_complete_backend", fmt::format("{}", rs->command_buffer));
    // The callback is filed under the command buffer that is current at this moment. It is only
    // stored here, not run, and rs must not be null.
    auto& list = rs->frame_complete_callbacks[rs->command_buffer];
    list.push_back(std::move(fn));
}

void info_gpu_memory_backend(double* allocated, double* recommended) {
    // Either output may be null when the caller wants just the other.
    if (allocated)
        *allocated = 0.0;
    if (recommended)
        *recommended = 0.0;
}

void info_renderer_backend(std::vector<std::pair<std::string, std::string>>& out) {
    out.emplace_back("Vendor", "Unknown");
    out.emplace_back("Adapter", "Unknown");
    out.emplace_back("Device ID", "0x0000000000000000");
}

// ---- Buffers and fences ------------------------------------------------------------------------

bool create_gfx_buffer_backend(gfx_buffer_backend_create_state* out, const gfx_buffer_desc& desc) {
    nb::record("create_gfx_buffer_backend", fmt::format("size={}", desc.size));
    // A forced failure leaves out untouched, so the caller must have cleared it if it is going to
    // pass it to the release function.
    if (!nb::success("create_gfx_buffer_backend"))
        return false;
    // The vector starts zero-filled and its address serves as the buffer handle. Nothing here
    // resizes it afterwards, which keeps the contents pointer valid for the buffer's lifetime.
    auto* bytes = new std::vector<std::uint8_t>(static_cast<std::size_t>(desc.size));
    out->buffer = bytes;
    out->contents = bytes->data();
    return true;
}

// Moves ownership from the creation state to the slot. Clearing the state matters: a later
// release_gfx_buffer_create_state_backend then deletes null instead of freeing bytes the slot now
// owns.
void init_gfx_buffer_backend(gfx_buffer_data* slot, gfx_buffer_backend_create_state* state) {
    slot->buffer = state->buffer;
    slot->contents = state->contents;
    *state = {};
}

void release_gfx_buffer_create_state_backend(gfx_buffer_backend_create_state* state) {
    delete static_cast<std::vector<std::uint8_t>*>(state->buffer);
    *state = {};
}

// Offset and size are in bytes and are not checked here; the caller must keep offset + size within
// the buffer's length. The same holds for the read below.
void write_gfx_buffer_backend(gfx_buffer_data* slot, const void* src, std::size_t size, std::size_t offset) {
    std::memcpy(static_cast<std::uint8_t*>(slot->contents) + offset, src, size);
}

void read_gfx_buffer_backend(gfx_buffer_data* slot, void* dst, std::size_t size, std::size_t offset) {
    std::memcpy(dst, static_cast<const std::uint8_t*>(slot->contents) + offset, size);
}

void release_gfx_buffer_backend(gfx_buffer_data* slot) {
    nb::record("release_gfx_buffer_backend", "");
    delete static_cast<std::vector<std::uint8_t>*>(slot->buffer);
    // With both pointers cleared, a repeated release deletes null, which does nothing.
    slot->buffer = nullptr;
    slot->contents = nullptr;
}

gfx_buffer gfx_buffer_pool_alloc_new_backend(std::size_t size, gfx_buffer::mode mode) {
    auto* rs = resource_system::ptr;
    // Without a resource system the caller gets a default handle rather than a buffer.
    return rs ? rs->new_gfx_buffer({size, mode}) : gfx_buffer{};
}

void create_fence_backend(fence_data*) {}
void release_fence_backend(fence_data*) {}

// ---- Textures ------------------------------------------------------------------------------------

void create_texture_backend(texture_data* slot, unsigned index) {
    const auto& d = slot->desc;
    nb::record("create_texture_backend", fmt::format("index={} {}x{} format={} upload={}", index, d.width, d.height,
                                                     static_cast<int>(d.format), d.data && d.data_size));
    // Reset before the success check, so even a failed creation leaves the index at 0. The handles
    // are not touched on that path.
    slot->current = 0;
    if (!nb::success("create_texture_backend"))
        return;
    slot->textures[0] = nb::new_object();
    // A texture that is not double buffered, or is a render target, stores one handle in both
    // entries, so picking an entry by the low bit of current works for either kind.
    slot->textures[1] = (!d.render_target && d.double_buffered) ? nb::new_object() : slot->textures[0];
    if (d.depth_stencil)
        slot->depth_stencil_texture = nb::new_object();
    slot->sampler = nb::new_object();
}

bool can_reuse_texture_backend(const texture_data* slot, const texture_desc& desc, int index) {
    // The low bit picks the entry, so index 3 looks at textures[1]. A description that carries an
    // iosurface rules out reuse whatever the slot holds.
    return !desc.iosurface && slot->textures[index & 1] != nullptr;
}

void update_texture_backend(texture_data* slot, const texture_desc& desc) {
    nb::record("update_texture_backend",
               fmt::format("current={} label={}", slot->current, desc.label ? desc.label : ""));
}

void* get_texture_handle_backend(const texture_data* slot) { return slot->textures[slot->current & 1]; }

bool is_texture_valid_backend(const texture_data* slot) { return slot->textures[slot->current & 1] != nullptr; }

void release_texture_resources_backend(texture_data* slot) {
    // Counts handles, not entries: a double-buffered texture gives 2, a shared handle gives 1 and
    // an empty slot gives 0. It must be worked out before the entries are cleared below.
    const int distinct = slot->textures[0] && slot->textures[0] != slot->textures[1] && slot->textures[1] ? 2
                         : (slot->textures[0] || slot->textures[1])                                       ? 1
                                                                                                          : 0;
    nb::record("release_texture_resources_backend", fmt::format("textures={} owned={}", distinct, slot->owns_textures));
    // Handles are dropped whether or not the slot owns them, since they refer to no storage;
    // ownership shows up only in the log.
    slot->textures[0] = slot->textures[1] = nullptr;
    slot->depth_stencil_texture = nullptr;
    slot->sampler = nullptr;
}

void release_all_textures_backend(texture_data* slot) {
    nb::record("release_all_textures_backend", fmt::format("owned={}", slot->owns_textures));
}

void create_texture_sampler_backend(texture_data* slot) { slot->sampler = nb::new_object(); }

void generate_mipmaps_backend(texture_data*) { nb::record("generate_mipmaps_backend", ""); }
void generate_mipmap_backend(texture_data*, void*) { nb::record("generate_mipmap_backend", ""); }

void clone_texture_backend(texture_data* src, texture_data* dst, std::function<void()> on_done) {
    nb::record("clone_texture_backend", fmt::format("src={} dst={}", src != nullptr, dst != nullptr));
    // No pixels are copied. The callback waits for the frame to complete, and if either slot or
    // the render system is missing it is dropped without being called.
    if (src && dst && on_done && render_system::ptr)
        render_system::ptr->on_frame_complete(std::move(on_done));
}

texture new_texture_mip_view_backend(resource_system* rs, texture t, texture_data* slot, int level) {
    nb::record("new_texture_mip_view_backend", fmt::format("level={}", level));
    if (!rs || !slot || level < 0 || level >= slot->desc.mip_levels)
        return texture{};
    texture_desc d = slot->desc;
    // Works on a copy of the parent's description. A 300x5 parent at level 3 gives 37x1, because 5
    // >> 3 is 0 and is raised to 1.
    d.width = std::max(1, d.width >> level);
    d.height = std::max(1, d.height >> level);
    // Clears the lowest flag bit in the copy only; the parent's own flags are unchanged.
    d.flags &= ~1u;
    const texture view = rs->from_existing_texture(d, nb::new_object(), true);
    if (texture_data* v = rs->get_texture_data(view)) {
        // The parent link and the added reference belong together: the view counts as a user of
        // its parent, so whoever undoes the link has to drop that reference too.
        v->parent = t;
        rs->add_ref(t);
    }
    return view;
}

void update_texture_async_backend(resource_system*, texture, gfx_buffer, std::function<void()> on_done,
                                  void* command_buffer) {
    nb::record("update_texture_async_backend", fmt::format("{}", command_buffer));
    auto* rs = render_system::ptr;
    if (!rs || !on_done)
        return;
    // The null test comes first because rs->command_buffer may be null as well, and two nulls
    // would otherwise match. Work on the frame's own buffer completes with the frame; any other
    // buffer, or none, takes the async path.
    if (command_buffer && command_buffer == rs->command_buffer)
        rs->on_frame_complete(std::move(on_done));
    else
        rs->on_async_frame_complete(std::move(on_done));
}

void download_texture_data_backend(render_system*, texture_data* slot, range destination,
                                   std::function<void(range)> on_done) {
    nb::record("download_texture_data_backend", fmt::format("size={}", destination.size));
    // A destination smaller than the texture's byte size queues nothing, so on_done is not called.
    if (!slot || !resource_system::ptr || destination.size < resource_system::texture_bytes(slot->desc))
        return;
    // The callback is deferred through the resource system rather than run inside this call. It
    // gets the caller's range back with its memory unwritten, and that memory must stay valid
    // until then.
    resource_system::ptr->enqueue_custom_action(
        [destination, on_done = std::move(on_done)] {
            if (on_done)
                on_done(destination);
        },
        0);
}

// ---- Shaders ---------------------------------------------------------------------------------------

bool create_shader_backend(shader_backend_create_state* out, const shader_desc& desc, const shaders::sg_shader_desc*,
                           int define_count) {
    nb::record("create_shader_backend", fmt::format("{} defines={}", desc.name ? desc.name : "", define_count));
    // Returning before any handle is assigned leaves out as the caller passed it.
    if (!nb::success("create_shader_backend"))
        return false;
    out->vertex_library = nb::new_object();
    out->fragment_library = nb::new_object();
    out->vertex_function = nb::new_object();
    out->fragment_function = nb::new_object();
    out->program = nb::new_object();
    return true;
}

// Hands the five handles to the slot and empties the state, so that they are held in one place.
void init_shader_backend(shader_data* slot, shader_backend_create_state* state) {
    slot->vertex_library = state->vertex_library;
    slot->fragment_library = state->fragment_library;
    slot->vertex_function = state->vertex_function;
    slot->fragment_function = state->fragment_function;
    slot->program = state->program;
    *state = {};
}

void release_shader_create_state_backend(shader_backend_create_state* state) {
    // The made-up handles have nothing to free, so clearing the state is the whole release.
    nb::record("release_shader_create_state_backend", "");
    *state = {};
}

void release_shader_backend(shader_data* slot) {
    nb::record("release_shader_backend", slot->name ? slot->name : "");
    slot->vertex_library = slot->fragment_library = slot->vertex_function = slot->fragment_function = nullptr;
    slot->program = nullptr;
}

void get_shader_data_backend(shader_data*) {}

// ---- Passes ----------------------------------------------------------------------------------------

void render_init_backend(render_system*) {
    nb::record("render_init_backend", "");
    // Prepares the ring that both pass functions take their quad slots from.
    get_globals()->quad_slots.fill();
}

void render_release_backend(render_system*) {
    nb::record("render_release_backend", "");
    auto* g = get_globals();
    g->quad_vertex_buffers.fill(nullptr);
    g->grid_vertex_buffers.fill(nullptr);
    g->grid_buffer_map.clear();
    {
        // The scope limits the lock to the clear. Once the keys are gone, the next pass with a
        // known combination logs "build_pipeline" again.
        auto& r = nb::state();
        std::lock_guard lock(r.mutex);
        r.pipelines.clear();
    }
    g->quad_slots.clear();
}

// Follows the GL back end's order of checks without a GPU: destination, shader, pipeline, slot.
void render_pass_backend(render_system* rs, const render_pass_desc& d) {
    auto* res = resource_system::ptr;
    texture_data* dst = res ? res->get_texture_data(d.destination) : nullptr;
    // A missing resource system also ends here, because dst is then null; below this point res can
    // be used unchecked.
    if (!dst) {
        core::log()->error("render_pass_backend: missing destination texture desc for id={}", d.destination.id);
        return;
    }
    if (!get_texture_handle_backend(dst)) {
        core::log()->error("render_pass_backend: missing destination Metal texture for id={} idx={}", d.destination.id,
                           dst->current);
        return;
    }
    if (!res->get_shader_data(d.shader)) {
        core::log()->error("render_pass_backend: stale shader id={}", d.shader.id);
        return;
    }
    const PipelineKey key{d.shader.id, static_cast<std::uint64_t>(dst->desc.format), render_pass_bits(d)};
    {
        // The insert and its log entry share one lock, so two threads cannot both log the same
        // key. The entry is pushed directly because nb::record would lock this mutex again and
        // deadlock. It precedes the pass's own entry and appears even if no slot is free.
        auto& r = nb::state();
        std::lock_guard lock(r.mutex);
        if (r.pipelines.emplace(key, key.bits).second)
            r.calls.push_back({"build_pipeline", fmt::format("shader={} bits={}", key.shader, key.bits)});
    }
    const resolved_pass p = resolve_render_pass(d, dst->desc.width, dst->desc.height);
    auto* g = get_globals();
    // Taken after the other checks, so the early returns above have no slot to give back.
    const int slot = g->quad_slots.take();
    if (slot == quad_slot_ring::no_slot) {
        core::log()->error("render_pass_backend: no free quad slot (label='{}')", d.label ? d.label : "");
        return;
    }
    // The pass's own command buffer wins over the frame's; with neither, null is logged.
    void* cb = d.own_command_buffer ? d.own_command_buffer : (rs ? rs->command_buffer : nullptr);
    nb::record("render_pass_backend",
               fmt::format("slot={} vertices={} cb={} viewport={},{},{},{}", slot, p.vertex_count, cb, p.viewport[0],
                           p.viewport[1], p.viewport[2], p.viewport[3]));
    // The slot stays taken until the queued action runs. If the action cannot be queued, nothing
    // else would return the slot, so it is given back at once.
    if (!res->enqueue_custom_action([slot] { get_globals()->quad_slots.give_back(slot); }, 0))
        g->quad_slots.give_back(slot);
}

// Same checks as the GL back end; records the draw list as "first+count:primitive:texture" entries,
// the texture after the white-texture substitution.
void render_pass_geometry_backend(render_system* rs, const render_pass_geom_desc& d, const geometry_builder& b) {
    auto* res = resource_system::ptr;
    texture_data* dst = res ? res->get_texture_data(d.destination) : nullptr;
    if (!dst || !get_texture_handle_backend(dst)) {
        core::log()->error("render_pass_geometry_backend: missing destination texture for id={}", d.destination.id);
        return;
    }
    render_pass_geometry_data data;
    b.get_buffers(data);
    // Rejected before a pipeline key is registered or a slot taken, so an empty builder leaves no
    // trace in the recorder.
    if (data.vertices_size == 0) {
        core::log()->error("render_pass_geometry_backend: empty vertex list (label='{}')", d.label ? d.label : "");
        return;
    }
    // A pass without a shader falls back to the render system's geometry shader. The resolved one,
    // not the requested one, goes into the key and the log.
    const shader sh = d.shader ? d.shader : (rs ? rs->geometry_shader : shader{});
    if (!res->get_shader_data(sh)) {
        core::log()->error("render_pass_geometry_backend: missing shader for id={}", sh.id);
        return;
    }
    const PipelineKey key{sh.id, static_cast<std::uint64_t>(dst->desc.format), render_pass_bits(d)};
    {
        auto& r = nb::state();
        std::lock_guard lock(r.mutex);
        if (r.pipelines.emplace(key, key.bits).second)
            r.calls.push_back({"build_pipeline", fmt::format("shader={} bits={}", key.shader, key.bits)});
    }
    auto* g = get_globals();
    const int slot = g->quad_slots.take();
    if (slot == quad_slot_ring::no_slot) {
        core::log()->error("render_pass_geometry_backend: no free quad slot (label='{}')", d.label ? d.label : "");
        return;
    }
    std::string draws;
    // draws_size is in bytes, so the division turns it into a number of entries.
    const std::size_t n = data.draws_size / sizeof(render_pass_geometry_desc);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = data.draws[i];
        const texture t = e.texture ? e.texture : (rs ? rs->white_texture : texture{});
        // Entries are separated by single spaces: a draw with first 0, count 6, primitive 4 and
        // texture 12, then one with first 6, count 3 and texture 1, reads "0+6:4:12 6+3:4:1".
        draws += fmt::format("{}{}+{}:{}:{}", i ? " " : "", e.first, e.count, e.primitive, t.id);
    }
    nb::record("render_pass_geometry_backend",
               fmt::format("slot={} shader={} bytes={} draws={}", slot, sh.id, data.vertices_size, draws));
    // Same slot contract as render_pass_backend: returned by the queued action, or right here when
    // queuing fails.
    if (!res->enqueue_custom_action([slot] { get_globals()->quad_slots.give_back(slot); }, 0))
        g->quad_slots.give_back(slot);
}

} // namespace orvo::system
