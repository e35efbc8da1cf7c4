// Brings the render core up the way start-up does (main thread id, clock, optional memory pool, task
// manager, scheduler, back end, resource system, frame state) and takes it down in reverse, so tests
// run against the published singletons. Construct and destroy on the main thread.
#pragma once

#include <memory>

#include <pthread.h>

#include "orvo/system/backend.h"
#include "orvo/system/clock.h"
#include "orvo/system/globals.h"
#include "orvo/system/memory_pool.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/task_manager.h"
#include "orvo/system/task_scheduler.h"

namespace orvo::system::testing {

struct services_options {
    int workers = 2;
    bool memory_pool = false; // the real pool pre-sizes ~166 MB
};

class system_services {
public:
    explicit system_services(services_options o = {}) {
        get_globals()->main_thread = ::pthread_self();
        clock::setup();
        if (o.memory_pool) {
            m_memory = std::make_unique<memory_pool>();
            memory_pool::ptr = m_memory.get();
            m_memory->init();
        }
        m_tasks = std::make_unique<task_manager>();
        task_manager::ptr = m_tasks.get();
        m_tasks->start(o.workers);
        m_scheduler = std::make_unique<task_scheduler>();
        task_scheduler::ptr = m_scheduler.get();
        m_scheduler->start();
        system_desc d;
        d.main_thread = ::pthread_self();
        system_init_backend(d);
        m_resources = std::make_unique<resource_system>();
        resource_system::ptr = m_resources.get();
        m_render = std::make_unique<render_system>();
        render_system::ptr = m_render.get();
    }

    ~system_services() {
        m_scheduler->stop();
        task_scheduler::ptr = nullptr;
        m_scheduler.reset();
        m_tasks->stop();
        task_manager::ptr = nullptr;
        m_tasks.reset();
        m_resources->clear_delete_queue();
        render_system::ptr = nullptr;
        m_render.reset();
        resource_system::ptr = nullptr;
        m_resources.reset();
        system_release_backend();
        if (m_memory) {
            m_memory->release();
            memory_pool::ptr = nullptr;
            m_memory.reset();
        }
    }

    system_services(const system_services&) = delete;
    system_services& operator=(const system_services&) = delete;

    task_manager& tasks() { return *m_tasks; }
    task_scheduler& scheduler() { return *m_scheduler; }
    resource_system& resources() { return *m_resources; }
    render_system& render() { return *m_render; }

private:
    std::unique_ptr<memory_pool> m_memory;
    std::unique_ptr<task_manager> m_tasks;
    std::unique_ptr<task_scheduler> m_scheduler;
    std::unique_ptr<resource_system> m_resources;
    std::unique_ptr<render_system> m_render;
};

} // namespace orvo::system::testing
