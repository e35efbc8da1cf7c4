/*
 * Sets up and tears down the built-in GPU resources, forwards passes to the back end and manages
 * the callbacks that wait for GPU work. Callbacks are filed per command buffer under
 * frame_complete_mutex; a completed buffer's list is moved out and queued as one main-thread task,
 * while the list under the null key runs directly on the caller's thread. Callbacks run outside
 * the lock in both cases.
 */
#include "orvo/system/render_system.h"

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/task_manager.h"

namespace orvo::system {
namespace {

bool tasks_running() {
    auto* tm = task_manager::ptr;
    // A manager that is stopping counts as not running, so no new callbacks are accepted during
    // shutdown.
    return tm && tm->m_context && !tm->m_stopping.load() && tm->is_running();
}

void release_shader_member(shader& s) {
    if (s && resource_system::ptr)
        resource_system::ptr->release(s, -1, nullptr);
    // The handle is zeroed even without a resource system, so a second release finds nothing to
    // do.
    s = shader{};
}

void release_texture_member(texture& t) {
    if (t && resource_system::ptr)
        resource_system::ptr->release(t, -1, nullptr);
    t = texture{};
}

} // namespace

void frame_callbacks_task::operator()() const {
    if (!callbacks)
        return;
    for (auto& f : *callbacks)
        if (f)
            f();
}

render_system::render_system() {
    frame_complete_callbacks.max_load_factor(1.0f);
    native_pan_zoom.max_load_factor(1.0f);
}

void render_system::init() {
    // Runs before the resource system check, so the back end is set up even when the built-ins
    // cannot be made.
    render_init_backend(this);
    auto* rs = resource_system::ptr;
    if (!rs) {
        core::log()->error("render_system::init: no resource system");
        return;
    }
    create_builtin_shaders(*this, *rs);
    texture_desc lut;
    lut.type = 1;
    lut.width = lut.height = lut.depth = 1;
    lut.format = texture::pixel_format::rgba8_unorm;
    lut.label = "empty 3D Lut";
    empty_lut_texture = rs->new_texture(lut);

    static constexpr std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    texture_desc w;
    w.width = w.height = 1;
    w.format = texture::pixel_format::rgba8_unorm;
    w.data = white;
    w.data_size = sizeof white;
    w.label = "white frame";
    white_texture = rs->new_texture(w);
}

void render_system::release() {
    // A refused call leaves everything in place, including the callbacks.
    if (!resource_system::backend_thread_or_refuse("render_system::release", nullptr))
        return;
    release_texture_member(empty_lut_texture);
    release_texture_member(white_texture);
    for (shader* s :
         {&lut_shader, &lut_1d_shader, &lut_tetra_shader, &convert_shader, &downsample_shader, &lanczos_horiz_shader,
          &lanczos_vert_shader, &gaussian_horiz_shader, &gaussian_vert_shader, &geometry_shader})
        release_shader_member(*s);
    render_release_backend(this);
    // Declared outside the locked block so the callbacks are destroyed after the mutex is free;
    // destroying their captures can run code that takes the same mutex.
    std::unordered_map<void*, std::vector<std::function<void()>>> dropped;
    {
        std::lock_guard lock(frame_complete_mutex);
        dropped.swap(frame_complete_callbacks);
    }
}

void render_system::render_pass(const render_pass_desc& d) {
    if (resource_system::backend_thread_or_refuse("render_system::render_pass", d.label))
        render_pass_backend(this, d);
}

void render_system::on_frame_complete(std::function<void()> f) {
    if (!tasks_running())
        return;
    std::lock_guard lock(frame_complete_mutex);
    // The back end is entered with frame_complete_mutex held, so it must not lock it again.
    on_frame_complete_backend(this, std::move(f));
}

void render_system::on_async_frame_complete(std::function<void()> f) {
    if (!tasks_running())
        return;
    std::lock_guard lock(frame_complete_mutex);
    // With no async buffer set, the key is null and f waits for process_frame_complete_callbacks.
    frame_complete_callbacks[async_command_buffer].push_back(std::move(f));
}

void render_system::process_frame_complete_callbacks_for_buffer(void* cb, const char* task_name) {
    // When tasks are not running, the buffer's callbacks stay in the map, unrun.
    if (!cb || !tasks_running())
        return;
    // Shared ownership lets copies of the task refer to one list without copying the callbacks.
    auto moved = std::make_shared<std::vector<std::function<void()>>>();
    {
        std::lock_guard lock(frame_complete_mutex);
        const auto it = frame_complete_callbacks.find(cb);
        if (it == frame_complete_callbacks.end())
            return;
        *moved = std::move(it->second);
        // Erasing the entry keeps a later buffer at the same address from inheriting old
        // callbacks.
        frame_complete_callbacks.erase(it);
    }
    if (!moved->empty())
        task_manager::ptr->enqueue_main_thread(task_name ? task_name : "", frame_callbacks_task{std::move(moved)});
}

void render_system::process_frame_complete_callbacks() {
    std::vector<std::function<void()>> taken;
    {
        std::lock_guard lock(frame_complete_mutex);
        auto& list = frame_complete_callbacks[nullptr];
        // Swapping the list out lets a callback register another without deadlock; the new one
        // waits for the next call.
        taken.swap(list);
    }
    for (auto& f : taken)
        if (f)
            f();
}

} // namespace orvo::system
