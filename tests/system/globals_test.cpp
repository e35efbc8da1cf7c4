/*
 * Checks the state that the system layer shares across the process: the main-thread id, OS error
 * text, background flag, singleton pointers, string arena and the null back end's record of calls.
 * The tests set a value through the globals or a setter and read it back through the public
 * functions. As this state outlives a single test, they finish by restoring or clearing the
 * pointers, flags and ids they changed. Adopting a host context is the most delicate case, since
 * it redirects the globals and singletons together.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "orvo/system/backend_null/null_backend.h"
#include "orvo/system/gfx_async.h"
#include "orvo/system/globals.h"
#include "orvo/system/texture_pool.h"
#include "orvo/system/texture_transfers.h"
#include "tests/system/log_capture.h"
#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

using testing::count_lines;
using testing::log_lines;
using testing::system_services;

TEST(globals, main_thread_test_follows_the_recorded_thread_id) {
    auto* g = get_globals();
    const pthread_t saved = g->main_thread;
    // A value-initialised id stands for "not recorded yet", and even the thread running the test
    // must not match it.
    g->main_thread = pthread_t{};
    EXPECT_FALSE(is_main_thread()) << "no thread is the main thread before the id is recorded";

    g->main_thread = ::pthread_self();
    EXPECT_TRUE(is_main_thread());
    // Starts as true so that only the lambda can turn it false, and join() makes the result
    // visible before it is read.
    bool on_other = true;
    std::thread([&] { on_other = is_main_thread(); }).join();
    EXPECT_FALSE(on_other);
    g->main_thread = saved;
}

TEST(globals, last_os_error_is_the_system_text_of_errno) {
    errno = 0;
    ASSERT_EQ(::open("/nonexistent-dir-of-this-test/none", O_RDONLY), -1);
    // Copied into a string because a later strerror call may reuse its buffer.
    const std::string expected = std::strerror(ENOENT);
    // Set again because the calls since the failed open are allowed to change errno.
    errno = ENOENT;
    EXPECT_EQ(std::string(get_last_os_error()), expected);
    EXPECT_LT(std::strlen(get_last_os_error()), 256u);
}

TEST(globals, background_flag_round_trips) {
    set_app_backgrounded(true);
    EXPECT_TRUE(is_app_backgrounded());
    set_app_backgrounded(false);
    EXPECT_FALSE(is_app_backgrounded());
}

TEST(globals, adopting_a_host_context_takes_its_singletons_and_globals_but_not_its_logger) {
    system_services s;
    // This snapshot is the way back: the host context below replaces the live pointers, and the
    // last step adopts the snapshot again.
    const system_api own = get_system_api();
    EXPECT_EQ(own.task_manager, &s.tasks());
    EXPECT_EQ(own.resource_system, &s.resources());
    EXPECT_EQ(own.globals, get_globals_context());

    system_globals_context host_globals;
    host_globals.main_thread = ::pthread_self();
    system_api host;
    host.globals = &host_globals;
    // Made-up addresses that are compared and must not be followed. Each is different, so two
    // pointers assigned crosswise would show up.
    host.task_manager = reinterpret_cast<task_manager*>(0x1000);
    host.render_system = reinterpret_cast<render_system*>(0x2000);
    host.memory_pool = reinterpret_cast<memory_pool*>(0x3000);
    host.texture_pool = reinterpret_cast<texture_pool*>(0x4000);
    host.texture_transfers = reinterpret_cast<texture_transfers*>(0x5000);
    host.gfx_processor = reinterpret_cast<gfx_processor*>(0x6000);
    log_lines(); // starts the process logger so that log() names one object
    auto logger_before = core::log();
    set_globals_context(host);

    EXPECT_EQ(get_globals(), &host_globals);
    EXPECT_EQ(task_manager::ptr, host.task_manager);
    EXPECT_EQ(render_system::ptr, host.render_system);
    EXPECT_EQ(memory_pool::ptr, host.memory_pool);
    EXPECT_EQ(texture_pool::ptr, host.texture_pool);
    EXPECT_EQ(texture_transfers::ptr, host.texture_transfers);
    EXPECT_EQ(gfx_processor::ptr, host.gfx_processor);
    // The host left these two unset, and null replaces the module's own pointer instead of being
    // skipped.
    EXPECT_EQ(resource_system::ptr, nullptr);
    EXPECT_EQ(task_scheduler::ptr, nullptr);
    EXPECT_EQ(core::log(), logger_before);

    // Has to happen before the function returns: host_globals dies with this scope, and the
    // services' teardown needs the real singletons.
    set_globals_context(own); // back to the module's own state for the teardown
    EXPECT_EQ(get_globals(), get_globals_context());
    EXPECT_EQ(task_manager::ptr, &s.tasks());
}

TEST(const_string_arena, copies_survive_growth_and_growth_is_logged) {
    init_const_string_arena(16);
    // Drops earlier lines so that the count below covers this arena's growth alone.
    log_lines().clear();
    const char* a = const_string_copy("0123456789"); // 11 of 16 bytes
    EXPECT_EQ(const_string_used(), 11u);
    // Seven bytes with the terminator, and 11 + 7 = 18 exceeds 16.
    const char* b = const_string_copy("abcdef"); // does not fit: a new block of 32
    EXPECT_EQ(count_lines("const_string_copy: ran out of buffer, reallocating (16)"), 1u);
    EXPECT_EQ(const_string_capacity(), 32u);
    const std::string long_text(100, 'x');
    // Needs 101 bytes with the terminator; from 32, doubling passes 64 and stops at 128.
    const char* c = const_string_copy(long_text.c_str()); // doubles as often as needed
    EXPECT_GE(const_string_capacity(), 101u);
    // Growth must leave older blocks in place, since callers keep the raw pointers. They are read
    // before the release, which ends their life.
    EXPECT_STREQ(a, "0123456789");
    EXPECT_STREQ(b, "abcdef");
    EXPECT_EQ(std::string(c), long_text);
    release_const_string_arena();
    EXPECT_EQ(const_string_capacity(), 0u);
    EXPECT_EQ(const_string_used(), 0u);
}

TEST(null_backend, records_init_and_release_and_stores_device_and_queue) {
    // Clears calls recorded by earlier tests, so the exact count of two holds.
    null_backend::reset();
    system_desc d;
    // The null back end stores these addresses as opaque pointers, so plain ints will do.
    int device = 0;
    int queue = 0;
    d.device = &device;
    d.command_queue = &queue;
    system_init_backend(d);
    system_release_backend();
    EXPECT_EQ(get_globals()->device, &device);
    EXPECT_EQ(get_globals()->command_queue, &queue);
    const auto calls = null_backend::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "system_init_backend");
    EXPECT_EQ(calls[1].function, "system_release_backend");
    EXPECT_EQ(get_globals()->device, &device) << "release keeps device and queue";
    EXPECT_TRUE(null_backend::success("system_init_backend"));
    null_backend::set_success("system_init_backend", false);
    EXPECT_FALSE(null_backend::success("system_init_backend"));
    // Resets the forced failure along with the call list.
    null_backend::reset();
    EXPECT_TRUE(null_backend::success("system_init_backend"));
    // Both globals still point at locals of this test and would dangle once it returns.
    get_globals()->device = nullptr;
    get_globals()->command_queue = nullptr;
}

} // namespace
} // namespace orvo::system
