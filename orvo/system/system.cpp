/*
 * Owns the life of the layer's singletons: each is created with new, published through its class's
 * static ptr, and later stopped, unpublished and deleted. Start-up has two stages. init() builds
 * the core and stores a copy of its description; init_deferred() uses that copy to start compute
 * and the asynchronous transfer objects. release() undoes both stages and also works when the
 * second never ran.
 */
#include "orvo/system/system.h"

#include <climits>
#include <cstdint>

#include <sys/resource.h>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/clock.h"
#include "orvo/system/gfx_async.h"
#include "orvo/system/gfx_buffer.h"
#include "orvo/system/globals.h"
#include "orvo/system/memory_pool.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/task_manager.h"
#include "orvo/system/task_scheduler.h"
#include "orvo/system/texture_pool.h"
#include "orvo/system/texture_transfers.h"

namespace orvo::system {

texture texture::empty_2d{};
texture texture::empty_3d{};

namespace {

// 0x100000 is 1,048,576 bytes, or 1 MiB.
constexpr std::uint32_t const_string_arena_bytes = 0x100000;

system_desc g_deferred_init_desc;
bool g_deferred_init_done = false;

// Makes a 1x1x1 texture with every channel at 0xFF, so the result is white whatever the channel
// order. The pixel is static, so d.data stays valid after this function returns.
texture new_empty_texture(resource_system& rs, int type, const char* label) {
    static constexpr std::uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    texture_desc d;
    d.type = type;
    d.width = d.height = d.depth = 1;
    d.format = texture::pixel_format::bgra8_unorm;
    d.data = white;
    d.data_size = sizeof white;
    d.label = label;
    return rs.new_texture(d);
}

// The handle is reset even without a resource system, so no global keeps naming a texture that is
// gone.
void release_texture(resource_system* rs, texture& t) {
    if (rs && t)
        rs->release(t);
    t = texture{};
}

} // namespace

void init(const system_desc& d) {
    // A logger that already runs keeps its own path and level; d.log_path and d.log_level are then
    // ignored.
    if (d.log_path && *d.log_path && !core::is_logger_started())
        core::start_logger(d.log_path, static_cast<core::LogLevel>(d.log_level));
    get_globals()->main_thread = d.main_thread;
    // A negative nice value raises priority and usually needs a privilege, so a refusal is only
    // logged and start-up goes on.
    if (d.raise_priority && ::setpriority(PRIO_PROCESS, 0, -10) != 0)
        core::log()->warn("system::init: setpriority(-10) failed ({})", get_last_os_error());
    init_const_string_arena(const_string_arena_bytes);
    clock::setup();

    memory_pool::ptr = new memory_pool();
    memory_pool::ptr->init();
    task_manager::ptr = new task_manager();
    task_manager::ptr->start(INT_MAX);
    task_scheduler::ptr = new task_scheduler();
    task_scheduler::ptr->start();

    // Stored for init_deferred(), which takes no argument. Resetting the flag lets the second
    // stage run again after a release and a new init.
    g_deferred_init_desc = d;
    g_deferred_init_done = false;

    system_init_backend(d);
    resource_system::ptr = new resource_system();
    // The placeholders are created through the resource system, so it must exist by now, and the
    // back end before it.
    texture::empty_2d = new_empty_texture(*resource_system::ptr, 0, "empty 2D");
    texture::empty_3d = new_empty_texture(*resource_system::ptr, 1, "empty 3D");
    texture_pool::ptr = new texture_pool();
    gfx_buffer_pool::init();
    render_system::ptr = new render_system();
    render_system::ptr->init();
}

void release() {
    if (auto* s = task_scheduler::ptr) {
        // Stopped before it is unpublished, so tasks still finishing can reach the scheduler
        // through ptr. The scheduler goes before the task manager, the reverse of their start.
        s->stop();
        task_scheduler::ptr = nullptr;
        delete s;
    }
    if (auto* tm = task_manager::ptr) {
        tm->stop();
        task_manager::ptr = nullptr;
        delete tm;
    }
    auto* rs = resource_system::ptr;
    if (rs)
        rs->clear_delete_queue();
    if (auto* r = render_system::ptr) {
        r->release();
        render_system::ptr = nullptr;
        delete r;
    }
    // The transfer objects go while the texture pool, the resource system and the back end still
    // exist.
    release_async_resources();
    gfx_buffer_pool::release();
    if (auto* tp = texture_pool::ptr) {
        tp->release();
        texture_pool::ptr = nullptr;
        delete tp;
    }
    // The two placeholders are released by handle before release_all_textures(), while their
    // handles still name live slots.
    release_texture(rs, texture::empty_2d);
    release_texture(rs, texture::empty_3d);
    if (rs) {
        rs->release_all_lut();
        rs->release_all_textures();
        rs->release_all_shaders();
        rs->release_all_compute_buffers();
        rs->release_all_compute();
        resource_system::ptr = nullptr;
        delete rs;
    }
    // The back end goes only after the objects created on it have been released above.
    system_release_backend();
    if (auto* mp = memory_pool::ptr) {
        mp->release();
        memory_pool::ptr = nullptr;
        delete mp;
    }
    release_const_string_arena();
    g_deferred_init_done = false;
    get_globals()->compute_available = false;
    core::shutdown_logger();
}

void init_deferred() {
    if (g_deferred_init_done)
        return;
    // Compute is optional; the asynchronous resources below start either way.
    if (g_deferred_init_desc.enable_compute)
        init_compute_backend(g_deferred_init_desc);
    init_async_resources(g_deferred_init_desc);
    // Set last, so is_deferred_init_done() is true only once both steps have returned.
    g_deferred_init_done = true;
    core::log()->info("orvo::system::init_deferred complete");
}

bool is_deferred_init_done() { return g_deferred_init_done; }

void init_async_resources(const system_desc& d) {
    gfx_async_init_backend();
    gfx_processor::ptr = new gfx_processor();
    gfx_processor::ptr->start();
    texture_downloader::ptr = new texture_downloader();
    texture_downloader::ptr->init(d.on_downloader_start);
    texture_uploader::ptr = new texture_uploader();
    texture_uploader::ptr->init(d.on_uploader_start);
    texture_transfers::ptr = new texture_transfers();
}

void release_async_resources() {
    // Read before the pointers are cleared below. When init_deferred() never ran, all three are
    // null and the back end's asynchronous part is left alone.
    const bool started = gfx_processor::ptr || texture_uploader::ptr || texture_downloader::ptr;
    // The processor stops first; the other three then go in reverse order of creation.
    if (auto* p = gfx_processor::ptr) {
        p->stop();
        delete p;
        gfx_processor::ptr = nullptr;
    }
    if (auto* t = texture_transfers::ptr) {
        delete t;
        texture_transfers::ptr = nullptr;
    }
    if (auto* u = texture_uploader::ptr) {
        u->release();
        delete u;
        texture_uploader::ptr = nullptr;
    }
    if (auto* dl = texture_downloader::ptr) {
        dl->release();
        delete dl;
        texture_downloader::ptr = nullptr;
    }
    if (started)
        gfx_async_release_backend();
}

} // namespace orvo::system
