/*
 * Brings up the services of the render layer one after another and takes them down again. One
 * static record owns the objects, while each class's static ptr gives other code access to them.
 * init fills both and release empties them, with the scheduler and task manager stopped before any
 * object is freed.
 */
#include "orvo/app/system_shim.h"

#include <climits>
#include <memory>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/clock.h"
#include "orvo/system/globals.h"
#include "orvo/system/memory_pool.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/task_manager.h"
#include "orvo/system/task_scheduler.h"

namespace orvo::system {
namespace {

// Owners of the singletons this stand-in starts; the static ptr members point into them.
struct started_services {
    std::unique_ptr<memory_pool> memory;
    std::unique_ptr<task_manager> tasks;
    std::unique_ptr<task_scheduler> scheduler;
    std::unique_ptr<resource_system> resources;
    std::unique_ptr<render_system> render;
    bool started_logger = false;
};

started_services& services() {
    static started_services s;
    return s;
}

} // namespace

__attribute__((weak)) void init(const system_desc& desc) {
    auto& s = services();
    // started_logger is set only when this call starts the logger, so release leaves one that was
    // already running alone.
    if (desc.log_path && *desc.log_path && !core::is_logger_started()) {
        core::start_logger(desc.log_path, static_cast<core::LogLevel>(desc.log_level));
        s.started_logger = true;
    }
    get_globals()->main_thread = desc.main_thread;
    clock::setup();
    s.memory = std::make_unique<memory_pool>();
    s.memory->init();
    memory_pool::ptr = s.memory.get();
    s.tasks = std::make_unique<task_manager>();
    s.tasks->start();
    task_manager::ptr = s.tasks.get();
    s.scheduler = std::make_unique<task_scheduler>();
    s.scheduler->start();
    task_scheduler::ptr = s.scheduler.get();
    system_init_backend(desc);
    s.resources = std::make_unique<resource_system>();
    resource_system::ptr = s.resources.get();
    s.render = std::make_unique<render_system>();
    // Set before init, unlike the pointers of the memory pool, task manager and scheduler, so it
    // is already valid while init runs.
    render_system::ptr = s.render.get();
    s.render->init();
}

__attribute__((weak)) void release() {
    auto& s = services();
    // Both are stopped here but destroyed only after the back end is released, so their pointers
    // stay valid through the steps between.
    if (s.scheduler)
        s.scheduler->stop();
    if (s.tasks)
        s.tasks->stop();
    if (s.render)
        s.render->release();
    // Cleared before the object is destroyed, so the pointer never dangles; the other four follow
    // the same order.
    render_system::ptr = nullptr;
    s.render.reset();
    if (s.resources)
        s.resources->clear_delete_queue();
    resource_system::ptr = nullptr;
    s.resources.reset();
    system_release_backend();
    task_scheduler::ptr = nullptr;
    s.scheduler.reset();
    task_manager::ptr = nullptr;
    s.tasks.reset();
    if (s.memory)
        s.memory->release();
    memory_pool::ptr = nullptr;
    s.memory.reset();
    if (s.started_logger) {
        core::shutdown_logger();
        s.started_logger = false;
    }
}

} // namespace orvo::system

