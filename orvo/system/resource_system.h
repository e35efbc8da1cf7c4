// The one home of every GPU object: fixed pools of slots named by handles, and the frame-delayed
// delete queue. Created once on the heap by start-up and reached through resource_system::ptr. Any
// thread may allocate, look up, release and queue work; process_delete_queue runs on the main thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvo/system/compute_desc.h"
#include "orvo/system/gfx_buffer.h"
#include "orvo/system/pool.h"
#include "orvo/system/resource_slots.h"
#include "orvo/system/shader_desc.h"
#include "orvo/system/texture_desc.h"

namespace orvo::system {

class resource_system {
public:
    inline static resource_system* ptr = nullptr;

    static constexpr std::uint32_t max_textures = 16384;
    static constexpr std::uint32_t max_fences = 512;
    static constexpr std::uint32_t max_shaders = 512;
    static constexpr std::uint32_t max_compute_pipelines = 512;
    static constexpr std::uint32_t max_compute_buffers = 4096;
    static constexpr std::uint32_t max_compute_dispatch_groups = 256;
    static constexpr std::uint32_t max_luts = 512;
    static constexpr std::uint32_t max_gfx_buffers = 4096;

    // An item runs once the frame just submitted is at least frame + delete_queue_delay.
    static constexpr std::uint64_t delete_queue_delay = 3;

    struct delete_queue_item {
        std::uint64_t frame = 0; // frame the delay counts from
        std::function<void()> action;
    };

    resource_system();
    // Queued items are destroyed without running; GPU objects are not released here.
    ~resource_system() = default;
    resource_system(const resource_system&) = delete;
    resource_system& operator=(const resource_system&) = delete;

    // Queues action to run delete_queue_delay + frames frames after the current one, when the task
    // manager is running, and returns true; otherwise the action is dropped unrun and false returned.
    bool enqueue_custom_action(std::function<void()> action, int frames);

    // Queues action at the current frame regardless of the task manager: the delayed releases.
    void enqueue_delayed(std::function<void()> action);

    // Runs, in queue order and with no lock held, every item with frame + 3 <= current_frame; the rest
    // keep their order. Items queued by an action wait for a later call. An action's exception
    // propagates; the items taken after it are then dropped. Main thread.
    void process_delete_queue(std::uint64_t current_frame);

    // Drops every queued item unrun (release).
    void clear_delete_queue();
    std::size_t delete_queue_size();

    // ---- The thread rule of the back-end seam ----
    // Native objects are made, written and freed on the main thread only, the one thread that calls
    // GL. Portable work (lookups, reference counts, reuse of parked objects, copies into mapped
    // buffers) runs anywhere. Before start-up records a main thread every thread counts as it.
    static bool on_backend_thread();
    // True on the back end's thread; elsewhere false with one error line naming who (and label).
    static bool backend_thread_or_refuse(const char* who, const char* label);
    // Runs action at once on the back end's thread; from any other thread it is queued for the
    // main thread through the delete queue (unbounded, drained there every frame, dropped unrun at
    // release, when the release-all operations free what is left).
    void run_on_backend_thread(std::function<void()> action);

    // ---- Textures ----
    // Lookups, reference counts and releases on any thread; creation, updates, views, copies and
    // mipmaps on the back end's thread (refused elsewhere: handle 0 or nothing done, one error line).
    // update_texture from one thread per texture.
    // The handle of a new texture, 0 with an error line when the pool is full. The back end builds
    // the native objects; their failure leaves a live slot that is_valid reports false.
    texture new_texture(texture_desc desc);
    // Writes desc.data in place when the shape is unchanged and the back end can reuse the texture,
    // else re-creates it under the same handle. A stale handle does nothing. Like every change of a
    // texture's contents, the back end counts it with note_texture_write() (globals.h).
    void update_texture(texture t, texture_desc desc);
    texture new_or_update_texture(texture t, texture_desc desc);
    // Drops one reference; the last frees the native objects and the slot exactly once, also when
    // several threads release concurrently. Off the back end's thread that free is queued for the
    // main thread (run_on_backend_thread) and the slot stays taken until it ran.
    void release(texture t, int = 0, const char* = nullptr);
    void enqueue_release(texture t, int = 0, const char* = nullptr);
    int add_ref(texture t); // the new count; 0 for a stale handle
    void add_ref_async(texture t);
    bool texture_is_valid(texture t);
    bool is_valid(texture t);
    void* get_texture_handle(texture t);
    texture_data* get_texture_data(texture t);
    static std::uint64_t texture_bytes(const texture_desc& d);
    // floor(log2(max(width, height))); 0 when neither size is positive.
    static int max_mip_map_level(const texture_desc& d);
    int max_mip_map_level(texture t);
    texture new_texture_mip_view(texture t, int level);
    // A slot around an existing native texture (textures[0]); 0 when the pool is full.
    texture from_existing_texture(texture_desc desc, void* native, bool owns);
    void generate_mipmaps(texture t);
    void clone_texture(texture src, texture dst, std::function<void()> on_done);
    void update_texture_async(texture t, gfx_buffer src, std::function<void()> on_done, void* command_buffer);
    void release_all_textures(); // shutdown only, on the back end's thread (refused elsewhere)
    void create_texture(texture_data* slot, unsigned index);
    void* get_wgpu_device() { return nullptr; }

    // ---- Shaders ----
    // A cached shader is handed out and released on any thread; compiling a new one happens on the
    // back end's thread only (refused elsewhere with 0 and one error line).
    // The cached handle with one more reference, or a new shader; 0 on failure. Threads asking for
    // one key at once compile it once; a failed creation wakes every waiter.
    shader new_shader(const shader_desc& d);
    void release(shader s, int = 0, const char* = nullptr);
    void enqueue_release(shader s);
    void release_all_shaders(); // shutdown only, on the back end's thread (refused elsewhere)
    shader_data* get_shader_data(shader s);
    // Reference count of a live shader under the cache mutex; 0 for a stale handle.
    int shader_ref_count(shader s);

    // ---- LUTs (any thread; textures are made on the main thread) ----
    static constexpr int lut_state_idle = 0;
    static constexpr int lut_state_loading = 1;
    static constexpr int lut_state_texture_pending = 2;
    static constexpr int lut_state_ready = 3;
    static constexpr int lut_state_failed = 4;
    // Takes a slot and loads the table: inside the call, or on a task-manager worker when d.async
    // is set (on_loaded is then called with the handle; without a running task manager the load and
    // the call happen inside new_lut). With d.create_texture the texture follows on the main
    // thread. 0 when all slots are in use.
    lut new_lut(const lut_desc& d);
    // Loaded (and its texture made when asked); false for 0 or a stale handle.
    bool lut_ready(lut l);
    // The table's texture once ready, else 0.
    texture get_lut_texture(lut l);
    // The slot's descriptor; null for 0 or a stale handle. Not to be changed while loading.
    lut_desc* get_lut_desc(lut l);
    // A new texture of a ready table, owned by the caller; else 0. Main thread.
    texture new_lut_texture(lut l);
    // Frees the table and its texture and returns the slot. Not while loading or texture pending.
    void release(lut l, int = 0, const char* = nullptr);
    // Frees the table and texture of every live LUT slot (the slots stay taken); shutdown only.
    void release_all_lut();
    // An identity table of size points (4..256) laid out as a width x height image, texel k being
    // entry k; out grows to hold it (never shrinks). Always true.
    bool generate_lut_data(int size, std::vector<float>& out, std::uint8_t channels, int& width, int& height);

    // ---- GPU buffers and fences ----
    // write, read and release on any thread; new_gfx_buffer on the back end's thread only (refused
    // elsewhere with 0 and one error line).
    gfx_buffer new_gfx_buffer(const gfx_buffer_desc& d);
    // offset + size beyond the buffer copies nothing and logs an error.
    void write(gfx_buffer b, const void* src, std::uint64_t size, std::uint64_t offset);
    void read(gfx_buffer b, void* dst, std::uint64_t size, std::uint64_t offset);
    void release(gfx_buffer b, int = 0, const char* = nullptr);
    void enqueue_release(gfx_buffer b, int = 0, const char* = nullptr);
    gfx_buffer_data* get_gfx_buffer_data(gfx_buffer b);
    fence new_fence();
    bool wait_fence(fence) { return true; }
    void release(fence f, int = 0, const char* = nullptr);

    // ---- Compute ----
    // Lookups, queries, reference counts and cache hits on any thread. Building objects, groups,
    // dispatches, commits, syncs and buffer reads, writes and clears on the back end's thread only
    // (refused elsewhere: handle 0 or nothing done, one error line). A last release on another thread
    // frees the native objects and the slot on the main thread (run_on_backend_thread).
    bool is_compute_available();
    // The cached handle with one more reference, or a new object; 0 on failure.
    compute new_compute(const compute_desc& d);
    void release(compute c, int = 0, const char* = nullptr);
    std::uint32_t max_threads_per_threadgroup_x(compute c, int kernel);     // 64 when unknown
    std::uint32_t max_total_threads_per_threadgroup(compute c, int kernel); // 512 when unknown
    // The size kernel's shader description declares; {0, 0, 0} without one.
    std::array<std::uint32_t, 3> get_compute_threads_per_threadgroup(compute c, int kernel);
    void release_all_compute();       // shutdown only, on the back end's thread (refused elsewhere)
    int compute_ref_count(compute c); // 0 for a stale handle
    // 0 when the pool is full.
    compute_dispatch_group new_compute_group(const compute_dispatch_group_desc& d);
    // Encodes one dispatch into d.group; a stale compute or a kernel >= 32 marks the group's error and
    // encodes nothing.
    void dispatch_compute(compute c, const compute_dispatch_desc& d);
    // Submits the group; on_done runs once its GPU work completed, then the group is released three
    // frames after the main thread saw the completion. A group is committed once.
    void commit_compute(compute_dispatch_group g, std::function<void(compute_dispatch_group)> on_done);
    compute_dispatch_group_data* get_compute_group_data(compute_dispatch_group g);
    void release(compute_dispatch_group g, int = 0, const char* = nullptr);
    void enqueue_release(compute_dispatch_group g);
    void compute_sync(compute_dispatch_group g);
    void compute_sync();
    // Length = d.data_size when non-zero, else d.size; 0 when the buffer or a slot cannot be had.
    compute_buffer new_compute_buffer(const compute_buffer_desc& d);
    void read_compute_buffer(compute_buffer b, void* dst, std::size_t size, std::size_t offset = 0);
    void write_compute_buffer(compute_buffer b, const void* src, std::size_t size, std::size_t offset = 0);
    void clear_compute_buffer(compute_buffer b);
    // Copies from cpu_copy.data + offset instead when it is set and compute is not available.
    void read_compute_buffer_or_cpu(compute_buffer b, void* dst, std::size_t size, range cpu_copy,
                                    std::size_t offset = 0);
    std::uint64_t compute_buffer_length(compute_buffer b);
    void release(compute_buffer b, int = 0, const char* = nullptr);
    void release_all_compute_buffers(); // shutdown only, on the back end's thread (refused elsewhere)

    pool<texture_data, max_textures> textures;
    pool<fence_data, max_fences> fences;
    pool<shader_data, max_shaders> shaders;
    pool<compute_data, max_compute_pipelines> compute_pipelines;
    pool<compute_buffer_data, max_compute_buffers> compute_buffers;
    pool<compute_dispatch_group_data, max_compute_dispatch_groups> compute_dispatch_groups;
    pool<lut_data, max_luts> luts;
    pool<gfx_buffer_data, max_gfx_buffers> gfx_buffers;

    std::unordered_map<std::string, shader> shader_cache;
    std::unordered_set<std::string> shader_cache_pending;
    std::mutex shader_cache_mutex;
    std::condition_variable shader_cache_cv;

    std::unordered_map<std::string, compute> compute_cache_stored;
    std::unordered_set<std::string> compute_cache_pending;
    std::mutex compute_cache_mutex;
    std::condition_variable compute_cache_cv;

    std::vector<delete_queue_item> delete_queue;
    std::mutex delete_queue_mutex;

private:
    // The free of a texture whose last release claimed it: native objects, parent, slot.
    void free_claimed_texture(texture t, texture_data* slot);
};

// Frees a slot's native objects, then releases its parent. On the back end's thread; refused with
// an error line elsewhere.
void release_texture_resources(texture_data* slot);

// The load of a LUT slot: its table read (or generated) into texels, type and size set. False with
// one warning line on any failure. Any thread; never throws.
bool create_lut(lut_data* slot);
// A texture of the slot's table (3D, or a 1 x size strip for 1D); 0 without a table. Main thread.
texture create_lut_texture(lut_data* slot);

} // namespace orvo::system
