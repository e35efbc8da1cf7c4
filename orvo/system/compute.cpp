// Compute objects through the shared compute cache, dispatch groups, dispatches and compute buffers
// of the resource system. Handles are validated here; the back end does the GPU work.
#include <algorithm>
#include <cstring>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/globals.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/shared_cache.h"
#include "orvo/system/task_manager.h"
#include "shaders/shader_record.h"

namespace orvo::system {
namespace {

constexpr std::uint32_t compute_gpu_task_color = 0xff71cc2e;

using cache_key::put_text;
using cache_key::put_u32;
using cache_key::put_u64;

// Guards log lines against a null name.
const char* text_or_empty(const char* s) { return s ? s : ""; }

// The slot of a live handle, its generation read twice so that a release racing with the lookup
// is seen.
template <typename Pool>
auto* stable_lookup(Pool& p, resource_id id) {
    auto* slot = id ? p.lookup(id) : nullptr;
    if (!slot || p.generation(resource_index(id)) != resource_generation(id))
        slot = nullptr;
    return slot;
}

// Tells whether completions may still be handled. compute_group_completed depends on it because it
// queues main-thread work, which needs a running task manager that is not stopping.
bool tasks_running() {
    auto* tm = task_manager::ptr;
    return tm && tm->m_context && !tm->m_stopping.load() && tm->is_running();
}

// A copy of size bytes at offset stays inside the buffer; otherwise an error line.
bool fits(const compute_buffer_data* slot, std::size_t size, std::size_t offset, const char* who) {
    // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that
    // could overflow. For a length of 16 and offset 12, a size of 8 fails because only 4 bytes
    // remain; offset 16 with size 0 passes.
    if (offset <= slot->length && size <= slot->length - offset)
        return true;
    core::log()->error("resource_system::{}: {} bytes at offset {} exceed the buffer's {} bytes", who, size, offset,
                       slot->length);
    return false;
}

} // namespace

// Counts up to the first null entry, so defines placed after a gap are ignored, both in the cache
// key and by the back end.
int compute_define_count(const compute_desc& d) {
    int n = 0;
    while (n < max_compute_defines && d.defines[n])
        ++n;
    return n;
}

// Builds the text under which equal compute objects are shared. Whatever changes the built kernels
// has to go in here, or two different requests would get the same object. The name is left out, so
// requests that differ only in name share one object, which keeps the name of the first.
// define_count has to come from compute_define_count, as it indexes d.defines.
std::string make_compute_cache_key(const compute_desc& d, int define_count) {
    std::string key;
    put_text(key, "shared_compute_cache");
    put_u32(key, 1);
    put_text(key, "metal");
    put_u32(key, static_cast<std::uint32_t>(define_count));
    for (int i = 0; i < define_count; ++i)
        put_text(key, d.defines[i]);
    // Goes by address, with null entries included, so a record's position counts as well. Equal
    // records at different addresses give different keys, and a key has meaning only within the
    // running process.
    for (const auto* sd : d.shader_descs)
        put_u64(key, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(sd)));
    for (const char* s : d.extra_strings)
        put_text(key, s);
    for (const auto* sd : d.shader_descs) {
        if (!sd)
            continue;
        const auto& f = sd->compute_func;
        put_text(key, f.source);
        put_text(key, f.entry);
        // The size goes in front of the raw bytes because they may hold any value and have no end
        // marker of their own.
        if (f.bytecode.ptr && f.bytecode.size) {
            put_u64(key, f.bytecode.size);
            key.append(static_cast<const char*>(f.bytecode.ptr), f.bytecode.size);
        }
    }
    for (const char* k : d.kernels)
        put_text(key, k);
    put_text(key, d.source);
    return key;
}

// ---- Compute objects ----------------------------------------------------------------------------

bool resource_system::is_compute_available() { return is_compute_available_backend(); }

// Looks in the shared cache first and builds only when this caller has claimed the key. The object
// is prepared in a local record, moved into a pool slot and published last, so other threads
// cannot find a half-filled one. Any failure returns an empty handle without publishing.
compute resource_system::new_compute(const compute_desc& d) {
    const int define_count = compute_define_count(d);
    const std::string key = make_compute_cache_key(d, define_count);
    const char* name = text_or_empty(d.name);
    const shared_cache_ref<compute> cache{compute_cache_stored, compute_cache_pending, compute_cache_mutex,
                                          compute_cache_cv};
    const auto is_live = [this](compute h) { return stable_lookup(compute_pipelines, h.id) != nullptr; };
    const auto add_ref = [this, name](compute h) {
        // Counts one more holder on the cached slot. release hands the count back through
        // release_shared_reference, so a holder releases once for each handle it obtained.
        const int refs = ++compute_pipelines.at(resource_index(h.id)).ref_count;
        core::log()->debug("shared compute cache hit '{}' refs={}", name, refs);
    };
    // A cached object is handed out on any thread; building a new one needs the back end's thread.
    compute found;
    switch (find_or_claim(cache, key, on_backend_thread(), is_live, add_ref, found)) {
    case shared_cache_result::hit: return found;
    case shared_cache_result::refused: backend_thread_or_refuse("resource_system::new_compute", name); return compute{};
    case shared_cache_result::claimed: break;
    }
    shared_cache_claim<compute> claim(cache, key);

    // Built outside the pool, so a back-end failure takes up no slot and leaves nothing to undo.
    compute_data prepared;
    prepared.name = d.name;
    std::copy(std::begin(d.shader_descs), std::end(d.shader_descs), std::begin(prepared.shader_descs));
    if (!create_compute_backend(&prepared, d, define_count))
        return compute{};
    const resource_id id = compute_pipelines.emplace(-1, nullptr);
    if (id == 0) {
        core::log()->error("resource_system::new_compute: failed to allocate compute slot (max_compute_pipelines={}, "
                           "name='{}')",
                           max_compute_pipelines, text_or_empty(d.name));
        // The prepared native objects belong to no slot yet, so they have to be released by hand
        // on this path and the next.
        release_all_compute_backend(&prepared);
        return compute{};
    }
    compute_data* slot = compute_pipelines.lookup(id);
    if (slot == nullptr) { // the slot was taken back between emplace and lookup
        compute_pipelines.remove(id);
        release_all_compute_backend(&prepared);
        return compute{};
    }
    // Only the pointers are copied. From here on the slot answers for the native objects, and
    // prepared must not be released as well.
    std::copy(std::begin(prepared.libraries), std::end(prepared.libraries), std::begin(slot->libraries));
    std::copy(std::begin(prepared.functions), std::end(prepared.functions), std::begin(slot->functions));
    std::copy(std::begin(prepared.pipelines), std::end(prepared.pipelines), std::begin(slot->pipelines));
    std::copy(std::begin(prepared.shader_descs), std::end(prepared.shader_descs), std::begin(slot->shader_descs));
    slot->name = d.name;
    slot->key = key;
    // Set before publish, since another thread may find the object and change its count as soon as
    // it is in the cache.
    slot->ref_count = 1;
    slot->shared = 1;
    claim.publish(compute{id});
    core::log()->debug("shared compute cache store '{}'", name);
    return compute{id};
}

// Stale handles are ignored, so a second release of a removed object does nothing. A shared object
// goes on to the native release only when release_shared_reference reports that no holder is left.
void resource_system::release(compute c, int, const char*) {
    compute_data* slot = stable_lookup(compute_pipelines, c.id);
    if (!slot)
        return;
    if (slot->shared == 1 && !release_shared_reference(compute_cache_mutex, compute_cache_stored, *slot, c))
        return;
    // The last reference: the native objects go on the back end's thread.
    run_on_backend_thread([this, c] {
        // Looked up again because this may run later than the check above, and the slot may have
        // gone in between. The native objects are released before the slot is removed, while their
        // pointers can still be reached.
        if (compute_data* last = stable_lookup(compute_pipelines, c.id)) {
            release_all_compute_backend(last);
            compute_pipelines.remove(c.id);
        }
    });
}

// A stale handle, a kernel out of range or one without a pipeline yields the default width, so
// callers can divide by the result without checking the handle.
std::uint32_t resource_system::max_threads_per_threadgroup_x(compute c, int kernel) {
    compute_data* slot = stable_lookup(compute_pipelines, c.id);
    if (!slot || kernel < 0 || kernel >= max_compute_kernels || !slot->pipelines[kernel])
        return compute_thread_execution_width;
    return max_threads_per_threadgroup_x_backend(slot, kernel);
}

std::uint32_t resource_system::max_total_threads_per_threadgroup(compute c, int kernel) {
    compute_data* slot = stable_lookup(compute_pipelines, c.id);
    if (!slot || kernel < 0 || kernel >= max_compute_kernels || !slot->pipelines[kernel])
        return default_max_total_threads_per_threadgroup;
    return max_total_threads_per_threadgroup_backend(slot, kernel);
}

// The sizes come from the shader record, not the pipeline, so the limit is
// max_compute_shader_descs. A kernel built from plain source has no record and reports {0, 0, 0},
// as does a stale handle.
std::array<std::uint32_t, 3> resource_system::get_compute_threads_per_threadgroup(compute c, int kernel) {
    compute_data* slot = stable_lookup(compute_pipelines, c.id);
    if (!slot || kernel < 0 || kernel >= max_compute_shader_descs || !slot->shader_descs[kernel])
        return {0, 0, 0};
    const auto& t = slot->shader_descs[kernel]->threads_per_threadgroup;
    return {t[0], t[1], t[2]};
}

void resource_system::release_all_compute() {
    if (!backend_thread_or_refuse("resource_system::release_all_compute", nullptr))
        return;
    {
        // The cache is emptied before the native objects go, so new_compute cannot find one there
        // while it is being released. The lock covers only the map, not the back-end calls.
        std::lock_guard lock(compute_cache_mutex);
        compute_cache_stored.clear();
    }
    const std::vector<resource_id> live = compute_pipelines.live_handles();
    if (live.empty())
        return;
    for (const resource_id id : live)
        release_all_compute_backend(&compute_pipelines.at(resource_index(id)));
    core::log()->debug("Released {} compute states", live.size());
}

// Takes the cache lock, the same mutex that release passes to release_shared_reference.
int resource_system::compute_ref_count(compute c) {
    std::lock_guard lock(compute_cache_mutex);
    compute_data* slot = c ? compute_pipelines.lookup(c.id) : nullptr;
    return slot ? slot->ref_count : 0;
}

// ---- Dispatch groups ----------------------------------------------------------------------------

compute_dispatch_group resource_system::new_compute_group(const compute_dispatch_group_desc& d) {
    if (!backend_thread_or_refuse("resource_system::new_compute_group", nullptr))
        return compute_dispatch_group{};
    const resource_id id = compute_dispatch_groups.emplace();
    if (id == 0)
        return compute_dispatch_group{};
    create_compute_group_backend(compute_dispatch_groups.lookup(id), d);
    return compute_dispatch_group{id};
}

// Errors are reported through the group, not a return value: an invalid kernel or compute handle
// sets the group's error and message. If the group itself is stale there is nowhere to report to,
// and the dispatch is dropped silently.
void resource_system::dispatch_compute(compute c, const compute_dispatch_desc& d) {
    if (!backend_thread_or_refuse("resource_system::dispatch_compute", nullptr))
        return;
    const auto mark_error = [this, &d] {
        if (compute_dispatch_group_data* g = stable_lookup(compute_dispatch_groups, d.group.id)) {
            g->error = true;
            g->error_message = stale_compute_dispatch_message;
        }
    };
    if (d.kernel >= static_cast<std::uint32_t>(max_compute_kernels) || !stable_lookup(compute_pipelines, c.id)) {
        mark_error();
        return;
    }
    if (!d.group || !stable_lookup(compute_dispatch_groups, d.group.id))
        return;
    // Both handles are resolved again and the pointers tested, since an object may have been
    // released after the checks above.
    compute_data* slot = stable_lookup(compute_pipelines, c.id);
    compute_dispatch_group_data* group = stable_lookup(compute_dispatch_groups, d.group.id);
    if (!group)
        return;
    if (!slot) {
        mark_error();
        return;
    }
    // Kernels past the record array get a null record, and the back end then works without the
    // declared bindings.
    const shaders::sg_shader_desc* sd =
        d.kernel < static_cast<std::uint32_t>(max_compute_shader_descs) ? slot->shader_descs[d.kernel] : nullptr;
    dispatch_compute_backend(this, c, slot, group, d, sd);
    // Counted once the back end has been called, so refused dispatches do not show up in either
    // counter.
    group->dispatch_count.fetch_add(1);
    group->encoded_dispatches.fetch_add(1);
}

// on_done travels with the group to the back end. If the call is refused for its thread, the
// callback is dropped without being called.
void resource_system::commit_compute(compute_dispatch_group g, std::function<void(compute_dispatch_group)> on_done) {
    if (!backend_thread_or_refuse("resource_system::commit_compute", nullptr))
        return;
    commit_compute_backend(g, std::move(on_done));
}

compute_dispatch_group_data* resource_system::get_compute_group_data(compute_dispatch_group g) {
    return stable_lookup(compute_dispatch_groups, g.id);
}

void resource_system::release(compute_dispatch_group g, int, const char*) {
    if (!stable_lookup(compute_dispatch_groups, g.id))
        return;
    run_on_backend_thread([this, g] {
        // Checked again on the back end's thread, so two releases queued for the same group free
        // it once.
        if (!stable_lookup(compute_dispatch_groups, g.id))
            return;
        release_compute_group_backend(g);
        compute_dispatch_groups.remove(g.id);
    });
}

// Only the handle is kept until the delayed call runs. If the group is released earlier, release
// finds the handle stale and does nothing.
void resource_system::enqueue_release(compute_dispatch_group g) {
    enqueue_delayed([this, g] { release(g, 0, nullptr); });
}

void resource_system::compute_sync(compute_dispatch_group g) {
    if (backend_thread_or_refuse("resource_system::compute_sync", nullptr))
        compute_sync_group_backend(g);
}

void resource_system::compute_sync() {
    if (backend_thread_or_refuse("resource_system::compute_sync", nullptr))
        compute_sync_backend();
}

// Where back ends report a finished group. It logs the GPU time, stores the result in the group,
// calls on_done and then queues the group's release, so callers need not release a committed group
// themselves. During shutdown it returns at once, with neither the callback nor the release.
void compute_group_completed(compute_dispatch_group g, double gpu_start_seconds, double gpu_end_seconds,
                             const compute_gpu_error& error,
                             const std::function<void(compute_dispatch_group)>& on_done) {
    auto* rs = resource_system::ptr;
    if (!tasks_running() || !rs)
        return;
    log_gpu_task("compute", gpu_start_seconds, gpu_end_seconds, compute_gpu_task_color);
    // The group may have been released while the GPU was working. The task is then still logged
    // and on_done still called, but there is no place to store the result.
    if (compute_dispatch_group_data* group = rs->get_compute_group_data(g)) {
        // An empty description means success, so a back end has to supply text for a failure to be
        // noticed.
        if (!error.description.empty()) {
            core::log()->error("Compute error: {} (error code: {}, domain: {})", error.description, error.code,
                               error.domain);
            core::log()->error("  Failed compute group ID: {}", g.id);
            double allocated = 0.0, recommended = 0.0;
            // Memory is read at the moment of failure to show whether it was running short. With
            // 512 MB allocated of 2048 MB recommended the line says 25.0%; a recommendation of 0
            // prints 0.0% and avoids the division.
            info_gpu_memory_backend(&allocated, &recommended);
            core::log()->error("  GPU Memory at error: allocated={:.2f}MB, recommended={:.2f}MB, usage={:.1f}%",
                               allocated / 1048576.0, recommended / 1048576.0,
                               recommended > 0.0 ? allocated * 100.0 / recommended : 0.0);
            group->error = true;
            group->error_message = error.description;
        }
        // Set for failed groups too, and before on_done, so the callback can read both the time
        // and the error.
        group->gpu_time_ms = (gpu_end_seconds - gpu_start_seconds) * 1000.0;
    }
    // Runs on the thread that reports the completion, before the release is queued, so the
    // callback can still look the group up.
    if (on_done)
        on_done(g);
    // The release goes through the main thread and is then delayed once more by enqueue_release.
    // The resource system is tested again because it may be gone by the time this task runs.
    task_manager::ptr->enqueue_main_thread("", [g] {
        if (resource_system::ptr)
            resource_system::ptr->enqueue_release(g);
    });
}

// ---- Compute buffers ----------------------------------------------------------------------------

compute_buffer resource_system::new_compute_buffer(const compute_buffer_desc& d) {
    if (!backend_thread_or_refuse("resource_system::new_compute_buffer", nullptr))
        return compute_buffer{};
    compute_buffer_data made;
    // The size of the initial data overrides the requested size: data_size 64 with size 256 makes
    // a 64-byte buffer.
    made.length = d.data_size ? d.data_size : d.size;
    create_compute_buffer_backend(&made, d);
    // The back end returns nothing, so a null native buffer is the sign of failure. It is tested
    // before a pool slot is taken.
    if (!made.buffer)
        return compute_buffer{};
    const resource_id id = compute_buffers.emplace();
    if (id == 0) {
        core::log()->error("resource_system::new_compute_buffer: failed to allocate compute buffer slot "
                           "(max_compute_buffers={}, length={})",
                           max_compute_buffers, made.length);
        // No slot holds the native buffer yet, so it would leak if it were not released here.
        release_all_compute_buffers_backend(&made);
        return compute_buffer{};
    }
    compute_buffer_data* slot = compute_buffers.lookup(id);
    slot->buffer = made.buffer;
    slot->length = made.length;
    return compute_buffer{id};
}

void resource_system::read_compute_buffer(compute_buffer b, void* dst, std::size_t size, std::size_t offset) {
    compute_buffer_data* slot = stable_lookup(compute_buffers, b.id);
    // The range is checked last, so fits logs only for a live buffer on the right thread. If any
    // check fails, dst keeps its old contents and the caller gets no return value to tell.
    if (slot && backend_thread_or_refuse("resource_system::read_compute_buffer", nullptr) &&
        fits(slot, size, offset, "read_compute_buffer"))
        read_compute_buffer_backend(slot, dst, size, offset);
}

void resource_system::write_compute_buffer(compute_buffer b, const void* src, std::size_t size, std::size_t offset) {
    compute_buffer_data* slot = stable_lookup(compute_buffers, b.id);
    // The checks run in the same order as for reading, and a refused write leaves the whole buffer
    // unchanged; nothing is cut to fit.
    if (slot && backend_thread_or_refuse("resource_system::write_compute_buffer", nullptr) &&
        fits(slot, size, offset, "write_compute_buffer"))
        write_compute_buffer_backend(slot, src, size, offset);
}

void resource_system::clear_compute_buffer(compute_buffer b) {
    compute_buffer_data* slot = stable_lookup(compute_buffers, b.id);
    if (slot && backend_thread_or_refuse("resource_system::clear_compute_buffer", nullptr))
        clear_compute_buffer_backend(slot);
}

void resource_system::read_compute_buffer_or_cpu(compute_buffer b, void* dst, std::size_t size, range cpu_copy,
                                                 std::size_t offset) {
    // The CPU copy stands in only when compute is unavailable. With compute present it is ignored,
    // even if the buffer handle is stale and nothing gets read.
    if (cpu_copy.data && !is_compute_available()) {
        // The same wrap-free test as in fits, against the copy's size: with 100 bytes, offset 90
        // and size 20, only 10 remain, so the read is refused and dst is left alone.
        if (offset > cpu_copy.size || size > cpu_copy.size - offset) {
            core::log()->error("resource_system::read_compute_buffer_or_cpu: {} bytes at offset {} exceed the CPU "
                               "copy's {} bytes",
                               size, offset, cpu_copy.size);
            return;
        }
        if (size)
            std::memcpy(dst, static_cast<const std::uint8_t*>(cpu_copy.data) + offset, size);
        return;
    }
    read_compute_buffer(b, dst, size, offset);
}

// A stale handle gives 0, so a range derived from the result is empty.
std::uint64_t resource_system::compute_buffer_length(compute_buffer b) {
    compute_buffer_data* slot = stable_lookup(compute_buffers, b.id);
    return slot ? slot->length : 0;
}

void resource_system::release(compute_buffer b, int, const char*) {
    if (!stable_lookup(compute_buffers, b.id))
        return;
    run_on_backend_thread([this, b] {
        // Resolved again when the release really runs, so a buffer released twice before then is
        // freed once.
        if (compute_buffer_data* slot = stable_lookup(compute_buffers, b.id)) {
            release_all_compute_buffers_backend(slot);
            compute_buffers.remove(b.id);
        }
    });
}

void resource_system::release_all_compute_buffers() {
    if (!backend_thread_or_refuse("resource_system::release_all_compute_buffers", nullptr))
        return;
    // Works on a list of the handles live at this moment, so the loop does not walk the pool while
    // releasing.
    const std::vector<resource_id> live = compute_buffers.live_handles();
    if (live.empty())
        return;
    for (const resource_id id : live)
        release_all_compute_buffers_backend(&compute_buffers.at(resource_index(id)));
    core::log()->debug("Released {} compute buffers", live.size());
}

} // namespace orvo::system
