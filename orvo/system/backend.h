// The seam between the portable render system and a GPU back end. orvo_system declares these
// functions and defines none; each back-end library (the GL back end, the recording null back end)
// defines all of them, and an executable links exactly one. Back ends log failures at error level,
// report them through the records they are given and never throw across this seam. Unless a
// function says otherwise it runs on the main thread (the GL back end's only thread); the resource
// system keeps to that rule for every resource it creates, updates or frees
// (resource_system::on_backend_thread). Every function that changes what a texture holds (creation,
// release, upload, copy, pass, dispatch, sampler) calls note_texture_write() (globals.h): a kept frame
// shows textures as they were, so a write not counted leaves the old picture on screen.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "orvo/system/compute_desc.h"
#include "orvo/system/gfx_buffer.h"
#include "orvo/system/render_pass_desc.h"
#include "orvo/system/resource_slots.h"
#include "orvo/system/shader_desc.h"
#include "orvo/system/system_desc.h"
#include "orvo/system/texture_desc.h"

namespace orvo::system {

class geometry_builder;
class render_system;
class resource_system;

// ---- Device, frame completion, information ---------------------------------------------------

// Stores the device and command queue of d in get_globals(); starts a GPU capture when asked and the
// platform has one. Main thread, before the resource system exists.
void system_init_backend(const system_desc& d);

// Empties the back end's object caches and logs their statistics; device and queue stay stored.
// Main thread, after every pool was released.
void system_release_backend();

// The window's device and command queue, made by the shell with the window's context current and
// handed to init as system_desc::device / command_queue. Null when the back end has none.
void* create_device_backend();
void destroy_device_backend(void* device);
void* create_command_queue_backend();
void destroy_command_queue_backend(void* queue);
// Command buffers of a queue: a new open one, its commit, and completion of finished ones (their
// handlers run on the calling, main thread). `wait_idle` completes everything committed.
void* new_command_buffer_backend(void* queue, const char* label);
void commit_command_buffer_backend(void* queue, void* command_buffer);
void poll_command_queue_backend(void* queue);
void wait_idle_command_queue_backend(void* queue);
// The frames-in-flight wait: completes the oldest committed buffers until fewer than max_in_flight
// are committed and unfinished (a frame committing an async and then a main buffer, with two
// frames in flight, passes 3: only the previous frame's two may still run).
void wait_for_frame_slot_backend(void* queue, std::size_t max_in_flight);

// Starts the compute side (checks the device can run compute programs) and marks compute available.
void init_compute_backend(const system_desc& d);

// Appends fn to rs's callbacks of its current command buffer. Called with frame_complete_mutex held.
void on_frame_complete_backend(render_system* rs, std::function<void()> fn);

// Writes the device's allocated and recommended bytes when both pointers are given and a device
// exists; otherwise 0 to each given pointer.
void info_gpu_memory_backend(double* allocated, double* recommended);
// Appends ("Vendor", ..), ("Adapter", ..), ("Device ID", ..).
void info_renderer_backend(std::vector<std::pair<std::string, std::string>>& out);

// ---- GPU buffers and fences (any thread for write and read) ------------------------------------

struct gfx_buffer_backend_create_state {
    void* buffer = nullptr; // owned until init_gfx_buffer_backend moves it into a slot
    void* contents = nullptr;
};

bool create_gfx_buffer_backend(gfx_buffer_backend_create_state* out, const gfx_buffer_desc& desc);
void init_gfx_buffer_backend(gfx_buffer_data* slot, gfx_buffer_backend_create_state* state);
// Frees a state that never reached a slot (the pool was full).
void release_gfx_buffer_create_state_backend(gfx_buffer_backend_create_state* state);
void write_gfx_buffer_backend(gfx_buffer_data* slot, const void* src, std::size_t size, std::size_t offset);
void read_gfx_buffer_backend(gfx_buffer_data* slot, void* dst, std::size_t size, std::size_t offset);
void release_gfx_buffer_backend(gfx_buffer_data* slot);
gfx_buffer gfx_buffer_pool_alloc_new_backend(std::size_t size, gfx_buffer::mode mode);

void create_fence_backend(fence_data* slot);
void release_fence_backend(fence_data* slot);

// ---- Textures -----------------------------------------------------------------------------------

// Builds textures, depth-stencil texture and sampler from slot->desc, uploads desc.data to textures[0]
// when data and data_size are set, and sets current to 0. Failures leave null textures.
void create_texture_backend(texture_data* slot, unsigned index);
// False when desc.iosurface is set; else whether textures[index] exists.
bool can_reuse_texture_backend(const texture_data* slot, const texture_desc& desc, int index);
// Writes desc.data into the whole of level 0 of textures[current]; desc.data_size must cover it.
void update_texture_backend(texture_data* slot, const texture_desc& desc);
void* get_texture_handle_backend(const texture_data* slot);
bool is_texture_valid_backend(const texture_data* slot);
// Frees the native textures (when owned, each distinct one once), depth-stencil texture and sampler,
// and nulls them.
void release_texture_resources_backend(texture_data* slot);
// Shutdown form: frees the owned native textures only.
void release_all_textures_backend(texture_data* slot);
// Builds slot->sampler from slot->desc (wrapped textures).
void create_texture_sampler_backend(texture_data* slot);
void generate_mipmaps_backend(texture_data* slot);
void generate_mipmap_backend(texture_data* slot, void* command_buffer);
// Copies level 0 of src's current texture (src's size) to origin 0 of dst's current texture; on_done
// runs once that GPU work completed (on the main thread).
void clone_texture_backend(texture_data* src, texture_data* dst, std::function<void()> on_done);
// A view of one level of t's current texture wrapped by from_existing_texture; 0 on failure.
texture new_texture_mip_view_backend(resource_system* rs, texture t, texture_data* slot, int level);
void update_texture_async_backend(resource_system* rs, texture dst, gfx_buffer src, std::function<void()> on_done,
                                  void* command_buffer);
// Reads level 0 of the current texture into destination three frames later and calls on_done with it. A
// destination smaller than the texture receives nothing and on_done is not called.
void download_texture_data_backend(render_system* rs, texture_data* slot, range destination,
                                   std::function<void(range)> on_done);

// ---- Shaders ------------------------------------------------------------------------------------

struct shader_backend_create_state {
    void* vertex_library = nullptr;
    void* fragment_library = nullptr;
    void* vertex_function = nullptr;
    void* fragment_function = nullptr;
    void* program = nullptr;
};

// Builds both stages and the program; true and out filled on success, false with out untouched.
bool create_shader_backend(shader_backend_create_state* out, const shader_desc& desc, const shaders::sg_shader_desc* sg,
                           int define_count);
void init_shader_backend(shader_data* slot, shader_backend_create_state* state);
// Frees a state that never reached a slot (the shader pool was full).
void release_shader_create_state_backend(shader_backend_create_state* state);
void release_shader_backend(shader_data* slot);
void get_shader_data_backend(shader_data* slot);

// ---- Compute --------------------------------------------------------------------------------------

bool is_compute_available_backend();
// Fills libraries, functions and pipelines per kernel; a kernel that fails keeps null entries and is
// logged. False only when nothing can be built at all.
bool create_compute_backend(compute_data* slot, const compute_desc& desc, int define_count);
// Frees every kernel's native objects and nulls them.
void release_all_compute_backend(compute_data* slot);
std::uint32_t max_threads_per_threadgroup_x_backend(compute_data* slot, int kernel);
std::uint32_t max_total_threads_per_threadgroup_backend(compute_data* slot, int kernel);
// Command buffer of the group: the frame's, the desc's or a new one of the frame's queue.
void create_compute_group_backend(compute_dispatch_group_data* group, const compute_dispatch_group_desc& desc);
// Encodes one dispatch with its bindings, followed by the barriers that let later passes, copies
// and read-backs see what it wrote. A kernel without a pipeline encodes nothing.
void dispatch_compute_backend(resource_system* rs, compute c, compute_data* slot, compute_dispatch_group_data* group,
                              const compute_dispatch_desc& d, const shaders::sg_shader_desc* sd);
// Submits the group's command buffer (never the frame's) and calls compute_group_completed once it
// completed.
void commit_compute_backend(compute_dispatch_group g, std::function<void(compute_dispatch_group)> on_done);
void release_compute_group_backend(compute_dispatch_group g);
void compute_sync_group_backend(compute_dispatch_group g);
void compute_sync_backend();
// Creates slot->buffer of desc's length (filled from desc.data when data_size is set).
void create_compute_buffer_backend(compute_buffer_data* slot, const compute_buffer_desc& desc);
void read_compute_buffer_backend(compute_buffer_data* slot, void* dst, std::size_t size, std::size_t offset);
void write_compute_buffer_backend(compute_buffer_data* slot, const void* src, std::size_t size, std::size_t offset);
void clear_compute_buffer_backend(compute_buffer_data* slot);
// Frees the native buffer and nulls it.
void release_all_compute_buffers_backend(compute_buffer_data* slot);

// A failed command buffer: its description (empty when it succeeded), code and domain.
struct compute_gpu_error {
    std::string description;
    long code = 0;
    std::string domain;
};

// The portable end of a committed group, called by the back end once its GPU work completed: when
// the task manager runs, records the GPU span, stores an error text (non-empty on failure) and the
// GPU time, calls on_done and queues the group's delayed release through the main thread.
void compute_group_completed(compute_dispatch_group g, double gpu_start_seconds, double gpu_end_seconds,
                             const compute_gpu_error& error,
                             const std::function<void(compute_dispatch_group)>& on_done);

// ---- Passes -------------------------------------------------------------------------------------

// Fills the quad-slot ring.
void render_init_backend(render_system* rs);
// Frees the slot buffers and the pipeline cache, empties the grid map and the ring.
void render_release_backend(render_system* rs);
// Encodes exactly one draw into the pass's command buffer (its own, else the frame's) and commits
// nothing; errors are logged and end the pass without drawing.
void render_pass_backend(render_system* rs, const render_pass_desc& d);
// Uploads b's vertices (copied during the call) into the frame's command buffer and issues one draw
// per draw entry, each with its own texture (0: the white texture). With shader 0 the built-in
// geometry shader gets the output's projection; a caller's shader gets d.textures and d.uniforms.
// A stale destination, an empty vertex list or a missing shader skips the pass with an error line;
// a stale texture skips its draw.
void render_pass_geometry_backend(render_system* rs, const render_pass_geom_desc& d, const geometry_builder& b);

// ---- GPU worker and texture transfers ---------------------------------------------------------
// Command buffers of the GPU worker and the texture downloader. Unless noted these run on any thread;
// a buffer is built by one thread at a time. On GL the recorded commands execute later on the main
// thread (gfx_async_progress_backend, reached through the task manager's main-thread queue and each
// frame's poll); completed handlers always run on the back end's completion thread.

// Starts (init) and ends (release) the back end's off-thread machinery: its completion thread and
// the queue of work waiting for the main thread. Main thread; release completes what is in flight.
void gfx_async_init_backend();
void gfx_async_release_backend();

// The worker's own command queue; null when the back end cannot make one.
void* gfx_async_create_queue_backend();
void gfx_async_destroy_queue_backend(void* queue);
// A fresh command buffer on queue (null: the frame's queue, ordered after the frames submitted).
// Null when the back end is not initialised.
void* gfx_async_new_command_buffer_backend(void* queue, const char* label);
using gfx_async_completed_handler =
    std::function<void(void* command_buffer, double gpu_start_seconds, double gpu_end_seconds)>;
// Called once on the completion thread after the GPU finished cb. Before commit only.
void gfx_async_add_completed_handler_backend(void* command_buffer, gfx_async_completed_handler handler);
// Queues cb for execution; the buffer belongs to the back end from here on.
void gfx_async_commit_backend(void* command_buffer);
// Appends a step to an open command buffer of the worker or the downloader: the main thread runs it
// with the main context current when the buffer executes, after the steps recorded before it and
// before the buffer's fence. The thread that holds the open buffer. A buffer dropped unrun destroys
// its steps unrun.
void gfx_async_record_backend(void* command_buffer, std::function<void()> step);
// Main thread: executes committed work and hands finished buffers to the completion thread, waiting
// about a millisecond for the oldest one. On other threads it does nothing.
void gfx_async_progress_backend();
// True on the back end's completion thread.
bool gfx_async_is_completion_thread_backend();

namespace gfx_async {
struct context;
struct upload_task;
struct download_task;
struct copy_task;
} // namespace gfx_async

// Task bodies, worker thread, with the slots looked up from the description's handles (never
// null), recorded as main-thread steps (gfx_async::record_main_thread_step). The steps look their
// handles up again before they execute, so a resource released meanwhile is not touched; the upload
// copies d.data into the staging buffer when its step runs. A step that cannot do its work (a handle
// gone, a region outside the texture, no GL format) marks its task failed.
void gfx_async_upload_task_backend(const gfx_async::upload_task& d, const gfx_async::context& c,
                                   gfx_buffer_data* buffer, texture_data* texture);
void gfx_async_download_task_backend(const gfx_async::download_task& d, const gfx_async::context& c,
                                     gfx_buffer_data* buffer, texture_data* texture);
void gfx_async_copy_task_backend(const gfx_async::copy_task& d, const gfx_async::context& c, texture_data* source,
                                 texture_data* destination);

// CPU-readable staging buffers of the downloader, owned by its slots. Any thread; the contents are
// readable once a buffer that copied into it completed.
void* new_staging_buffer_backend(std::size_t length);
std::size_t staging_buffer_length_backend(const void* buffer);
const void* staging_buffer_contents_backend(const void* buffer);
void release_staging_buffer_backend(void* buffer);

struct texture_download_region {
    texture source;
    int mip_level = 0;
    int x = 0, y = 0, width = 0, height = 0;
    std::uint32_t pitch = 0; // bytes between rows in the staging buffer
};
// Records the copy of r into staging (rows r.pitch apart from offset 0) into command_buffer. The
// step sets *copied once the copy is issued and leaves it false when it could not be (texture gone,
// region outside the mip level, staging buffer not made); *copied outlives the command buffer.
void texture_download_copy_backend(void* command_buffer, const texture_download_region& r, void* staging,
                                   std::atomic<bool>* copied);

} // namespace orvo::system
