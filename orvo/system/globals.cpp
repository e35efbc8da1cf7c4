/*
 * Holds the render layer's process-wide state and lets several modules share it. One module
 * collects its singleton pointers and globals record with get_system_api, and another installs
 * them with set_globals_context. From then on get_globals in the second module returns the adopted
 * record, and is_main_thread, which reads through it, follows. The string arena, error text and
 * background flag are not part of that exchange. The arena has to be released only after its last
 * copy is out of use.
 */
#include "orvo/system/globals.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "orvo/core/logger.h"
#include "orvo/core/utils.h"
#include "orvo/system/clock.h"
#include "orvo/system/gfx_async.h"
#include "orvo/system/memory_pool.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/task_manager.h"
#include "orvo/system/task_scheduler.h"
#include "orvo/system/texture_pool.h"
#include "orvo/system/texture_transfers.h"

namespace orvo::system {
namespace {

system_globals_context g_main_globals;
// Null until set_globals_context adopts a record; atomic because get_globals may run on other
// threads meanwhile.
std::atomic<system_globals_context*> g_current_globals{nullptr};
std::atomic<bool> g_app_backgrounded{false};

constexpr std::size_t k_error_os_size = 256;
char g_error_os[k_error_os_size];

// The arena hands out pointers into blocks that never move; a full block is kept and a larger one
// opened, so every copy stays valid until release.
struct const_string_arena {
    std::mutex mutex;
    std::vector<std::unique_ptr<char[]>> blocks;
    char* g_const_string_buf = nullptr;
    std::uint32_t g_const_string_len = 0; // capacity of the current block
    std::uint32_t g_const_string_pos = 0; // bytes used in it
};

// A function-local static is built on first use, so the arena also works when called during the
// construction of other static objects.
const_string_arena& arena() {
    static const_string_arena a;
    return a;
}

// The caller holds the arena's mutex. Growing the vector moves only the owning pointers, not the
// characters, so earlier copies keep their addresses. Space left in the previous block is not used
// again.
void open_block(const_string_arena& a, std::uint32_t capacity) {
    a.blocks.push_back(std::make_unique<char[]>(capacity));
    a.g_const_string_buf = a.blocks.back().get();
    a.g_const_string_len = capacity;
    a.g_const_string_pos = 0;
}

} // namespace

system_globals_context* get_globals() {
    if (auto* adopted = g_current_globals.load())
        return adopted;
    return &g_main_globals;
}

// Ignores any adopted record, unlike get_globals.
system_globals_context* get_globals_context() { return &g_main_globals; }

bool is_main_thread() {
    const pthread_t main = get_globals()->main_thread;
    // A zero pthread_t marks a main thread not yet recorded.
    return main != pthread_t{} && ::pthread_equal(::pthread_self(), main) != 0;
}

void set_app_backgrounded(bool backgrounded) { g_app_backgrounded = backgrounded; }

bool is_app_backgrounded() { return g_app_backgrounded; }

const char* get_last_os_error() {
    // errno is saved first, since later library calls may change it.
    const int err = errno;
    char scratch[k_error_os_size];
    // This form of strerror_r returns the text, which may lie in scratch or in a string of the
    // library's own, so the copy below reads from text and not from scratch.
    const char* text = ::strerror_r(err, scratch, sizeof scratch);
    if (!text)
        text = "";
    std::size_t n = std::strlen(text);
    if (n >= k_error_os_size)
        n = k_error_os_size - 1;
    std::memmove(g_error_os, text, n);
    g_error_os[n] = '\0';
    return g_error_os;
}

// Frees every block, so all pointers handed out before become invalid. Capacity 0 leaves the arena
// without a block, which is how release_const_string_arena uses it.
void init_const_string_arena(std::uint32_t capacity) {
    auto& a = arena();
    std::lock_guard lock(a.mutex);
    a.blocks.clear();
    a.g_const_string_buf = nullptr;
    a.g_const_string_len = 0;
    a.g_const_string_pos = 0;
    if (capacity > 0)
        open_block(a, capacity);
}

const char* const_string_copy(const char* s) {
    if (!s)
        s = "";
    auto& a = arena();
    std::lock_guard lock(a.mutex);
    const std::size_t len = std::strlen(s);
    // The 1 is for the terminator. With 60 of 64 bytes used, "abc" still fits exactly, while
    // "abcd" needs 65 and opens a new block.
    if (len + a.g_const_string_pos + 1 > a.g_const_string_len) {
        core::log()->warn("const_string_copy: ran out of buffer, reallocating ({})", a.g_const_string_len);
        // Doubles at least once and goes on until the string fits: from 128, a 600-character
        // string gives 256, 512, then 1024. Without a block it starts from 64, so the first is 128
        // or more. The 64-bit type lets a result above the 32-bit limit be seen instead of
        // wrapping.
        std::uint64_t capacity = a.g_const_string_len ? a.g_const_string_len : 64;
        do
            capacity *= 2;
        while (capacity < len + 1);
        if (capacity > UINT32_MAX) {
            core::log()->error("const_string_copy: string too long for the arena ({} bytes)", len);
            return nullptr;
        }
        open_block(a, static_cast<std::uint32_t>(capacity));
    }
    char* out = a.g_const_string_buf + a.g_const_string_pos;
    std::memcpy(out, s, len + 1);
    a.g_const_string_pos += static_cast<std::uint32_t>(len + 1);
    return out;
}

void release_const_string_arena() { init_const_string_arena(0); }

// Describes the current block only, as const_string_used does; earlier blocks are not added in.
std::uint32_t const_string_capacity() {
    auto& a = arena();
    std::lock_guard lock(a.mutex);
    return a.g_const_string_len;
}

std::uint32_t const_string_used() {
    auto& a = arena();
    std::lock_guard lock(a.mutex);
    return a.g_const_string_pos;
}

system_api get_system_api() {
    system_api api;
    api.resource_system = resource_system::ptr;
    api.render_system = render_system::ptr;
    api.task_manager = task_manager::ptr;
    api.task_scheduler = task_scheduler::ptr;
    api.memory_pool = memory_pool::ptr;
    api.texture_pool = texture_pool::ptr;
    api.texture_transfers = texture_transfers::ptr;
    api.gfx_processor = gfx_processor::ptr;
    api.logger = core::log();
    // Passes on this module's own record, even when it has adopted another.
    api.globals = &g_main_globals;
    return api;
}

void set_globals_context(const system_api& api) {
    clock::setup();
    task_manager::ptr = api.task_manager;
    resource_system::ptr = api.resource_system;
    render_system::ptr = api.render_system;
    memory_pool::ptr = api.memory_pool;
    task_scheduler::ptr = api.task_scheduler;
    texture_pool::ptr = api.texture_pool;
    texture_transfers::ptr = api.texture_transfers;
    gfx_processor::ptr = api.gfx_processor;
    // A null api.globals undoes an adoption: get_globals falls back to this module's record.
    g_current_globals = api.globals;
}

int set_thread_name(const char* name) { return core::utils::set_thread_name(name); }

} // namespace orvo::system
