// Compute on the recording null back end: kernels, groups and dispatches are recorded with what a
// GPU back end would bind and set, compute buffers are byte vectors, and a committed group completes
// at once (its own command buffer) or with the frame (the frame's).
#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/backend_null/null_backend.h"
#include "orvo/system/globals.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "shaders/shader_record.h"

namespace orvo::system {

namespace nb = null_backend;

namespace {

using bytes = std::vector<std::uint8_t>;

// The comma is chosen by whether the output is still empty, so {"3", "0"} becomes "3,0" and an
// empty list becomes "". The callers pass formatted numbers, so no part is empty and no separator
// gets lost.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : ",") + p;
    return out;
}

} // namespace

// Sets the flag that is_compute_available_backend reads. No success value is consulted here, so
// set_success on this name does not change the outcome.
void init_compute_backend(const system_desc&) {
    nb::record("init_compute_backend", "");
    get_globals()->compute_available = true;
}

bool is_compute_available_backend() { return get_globals()->compute_available; }

// Fills the slot with one fake library, function and pipeline per kernel, up to the first index
// without an entry name or source. Stopping early still returns true: kernels past that point keep
// null pipelines, and dispatch_compute_backend records them as "no pipeline". Only the success
// value set for this function makes it return false, in which case the slot is left untouched.
bool create_compute_backend(compute_data* slot, const compute_desc& desc, int define_count) {
    nb::record("create_compute_backend", fmt::format("{} defines={}", desc.name ? desc.name : "", define_count));
    if (!nb::success("create_compute_backend"))
        return false;
    for (int i = 0; i < max_compute_kernels; ++i) {
        // A shader record at this index takes precedence over the plain kernel name. Indices at or
        // above max_compute_shader_descs have no record to read, so they depend on desc.kernels
        // alone.
        const shaders::sg_shader_desc* sd = i < max_compute_shader_descs ? desc.shader_descs[i] : nullptr;
        const char* entry = sd ? sd->compute_func.entry : desc.kernels[i];
        if (!entry)
            break;
        // A kernel with a record needs that record's own source, while kernels named in
        // desc.kernels share the one desc.source.
        if (!(sd ? sd->compute_func.source : desc.source)) {
            core::log()->error("Missing Metal source for kernel {}", entry);
            break;
        }
        slot->libraries[i] = nb::new_object();
        slot->functions[i] = nb::new_object();
        slot->pipelines[i] = nb::new_object();
    }
    return true;
}

// Counts the libraries before clearing them, so the record tells how many kernels had been built.
// Since the pointers end up null, releasing the same slot again records kernels=0.
void release_all_compute_backend(compute_data* slot) {
    int kernels = 0;
    for (int i = 0; i < max_compute_kernels; ++i) {
        kernels += slot->libraries[i] ? 1 : 0;
        slot->libraries[i] = slot->functions[i] = slot->pipelines[i] = nullptr;
    }
    nb::record("release_all_compute_backend", fmt::format("{} kernels={}", slot->name ? slot->name : "", kernels));
}

std::uint32_t max_threads_per_threadgroup_x_backend(compute_data*, int) { return compute_thread_execution_width; }
std::uint32_t max_total_threads_per_threadgroup_backend(compute_data*, int) { return 1024; }

void create_compute_group_backend(compute_dispatch_group_data* group, const compute_dispatch_group_desc& desc) {
    // The first zero handle ends the list, so a texture placed after a gap is not copied into the
    // group.
    for (int i = 0; i < max_compute_bindings && desc.textures[i]; ++i)
        group->textures[i] = desc.textures[i];
    auto* rs = render_system::ptr;
    // The frame's command buffer wins over desc.command_buffer when both are asked for.
    // commit_compute_backend later compares this pointer with the render system's to decide when
    // the group completes, so it has to be stored unchanged.
    if (desc.use_frame_command_buffer)
        group->command_buffer = rs ? rs->command_buffer : nullptr;
    else
        group->command_buffer = desc.command_buffer ? desc.command_buffer : nb::new_object();
    group->shared_encoder = desc.shared_encoder;
    if (desc.shared_encoder)
        group->encoder = nb::new_object();
    nb::record("create_compute_group_backend",
               fmt::format("cb={} shared_encoder={}", group->command_buffer, desc.shared_encoder));
}

// Records "kernel=k groups=x,y,z threads=x,y,z memory=a,b buffers=h,h textures=h,h": the buffer and
// texture handles bound (0 where an entry binds nothing), the rounded threadgroup memory lengths.
void dispatch_compute_backend(resource_system* rs, compute, compute_data* slot, compute_dispatch_group_data* group,
                              const compute_dispatch_desc& d, const shaders::sg_shader_desc* sd) {
    // The index is used without a range check here; resource_system::dispatch_compute has already
    // refused kernels at or above max_compute_kernels.
    if (!slot->pipelines[d.kernel]) {
        nb::record("dispatch_compute_backend", fmt::format("kernel={} no pipeline", d.kernel));
        return;
    }
    // A handle that no longer resolves is recorded as 0, which lets a test tell a stale buffer
    // from a bound one.
    const auto buffer = [&](std::uint32_t h) {
        return fmt::format("{}", rs && rs->compute_buffers.lookup(h) ? h : 0u);
    };
    const auto tex = [&](std::uint32_t v) {
        // The low 24 bits select a texture from the group's own list and the higher bits are
        // ignored: 0x01000002 selects group->textures[2]. An index outside the list, an empty
        // entry or a stale texture is recorded as 0.
        const std::uint32_t index = v & 0xFFFFFFu;
        const std::uint32_t h = index < static_cast<std::uint32_t>(max_compute_bindings) ? group->textures[index] : 0u;
        return fmt::format("{}", h && rs && rs->is_valid(texture{h}) ? h : 0u);
    };
    std::vector<std::string> buffers, textures, memory;
    int buffer_slots = max_compute_bindings, texture_slots = max_compute_bindings;
    // With a shader record, the number of slots is the number of compute-stage bindings it
    // declares, so surplus entries in the dispatch are not recorded. Without one, the whole array
    // may be used.
    if (sd) {
        buffer_slots = static_cast<int>(
            std::count_if(std::begin(sd->storage_buffers), std::end(sd->storage_buffers),
                          [](const auto& b) { return b.stage == shaders::shader_stage::compute && b.binding >= 0; }));
        texture_slots =
            static_cast<int>(std::count_if(std::begin(sd->textures), std::end(sd->textures), [](const auto& t) {
                return t.stage == shaders::shader_stage::compute && t.binding >= 0;
            }));
    }
    // This list and the two after it end at the first zero entry: live buffers {5, 0, 7} are
    // recorded as "5".
    for (int i = 0; i < buffer_slots && d.buffers[i]; ++i)
        buffers.push_back(buffer(d.buffers[i]));
    for (int i = 0; i < texture_slots && d.textures[i]; ++i)
        textures.push_back(tex(d.textures[i]));
    for (int i = 0; i < max_compute_bindings && d.threadgroup_memory[i]; ++i)
        memory.push_back(fmt::format("{}", threadgroup_memory_length(d.threadgroup_memory[i])));
    nb::record("dispatch_compute_backend",
               fmt::format("kernel={} groups={},{},{} threads={},{},{} memory={} buffers={} textures={}", d.kernel,
                           d.threadgroups[0], d.threadgroups[1], d.threadgroups[2], d.threads_per_threadgroup[0],
                           d.threads_per_threadgroup[1], d.threads_per_threadgroup[2], join(memory), join(buffers),
                           join(textures)));
}

// A stale group returns before anything is recorded, and on_done is then not called.
void commit_compute_backend(compute_dispatch_group g, std::function<void(compute_dispatch_group)> on_done) {
    auto* rs = resource_system::ptr;
    compute_dispatch_group_data* group = rs ? rs->get_compute_group_data(g) : nullptr;
    if (!group)
        return;
    auto* r = render_system::ptr;
    // The null test keeps a group without a command buffer from matching a render system that has
    // none open either.
    const bool frame = r && group->command_buffer && group->command_buffer == r->command_buffer;
    nb::record("commit_compute_backend", fmt::format("group={} frame={}", g.id, frame));
    // The success value is read at commit and captured as text, so changing it before the frame
    // completes does not alter this group's result.
    const std::string error = nb::success("commit_compute_backend") ? "" : "command buffer failed";
    // Captures the handle rather than the group pointer, because the closure may run after the
    // group has been released; compute_group_completed looks the handle up again.
    auto complete = [g, error, on_done = std::move(on_done)] {
        compute_gpu_error e;
        if (!error.empty())
            e = {error, 5, "null"};
        // The fixed times give a GPU time of about 2 ms: (1.002 - 1.0) * 1000.
        compute_group_completed(g, 1.0, 1.002, e, on_done);
    };
    // A frame group waits for the frame's completion. Any other group completes inside this call,
    // so on_done may run before the commit returns.
    if (frame)
        r->on_frame_complete(std::move(complete));
    else
        complete();
}

void release_compute_group_backend(compute_dispatch_group g) {
    nb::record("release_compute_group_backend", fmt::format("{}", g.id));
}
void compute_sync_group_backend(compute_dispatch_group) {}
void compute_sync_backend() {}

// Expects slot->length to be set by the caller. Failure is reported by leaving slot->buffer null,
// which new_compute_buffer tests.
void create_compute_buffer_backend(compute_buffer_data* slot, const compute_buffer_desc& desc) {
    nb::record("create_compute_buffer_backend", fmt::format("length={}", slot->length));
    if (!nb::success("create_compute_buffer_backend"))
        return;
    // The vector starts zeroed, so a buffer made without data reads as zeros. With data,
    // new_compute_buffer has set the length to data_size, so the copy fills it exactly.
    auto* b = new bytes(static_cast<std::size_t>(slot->length));
    if (desc.data_size && desc.data)
        std::memcpy(b->data(), desc.data, static_cast<std::size_t>(desc.data_size));
    slot->buffer = b;
}

// The range is checked by resource_system::read_compute_buffer before the call. A size of 0 is
// recorded but touches neither pointer.
void read_compute_buffer_backend(compute_buffer_data* slot, void* dst, std::size_t size, std::size_t offset) {
    nb::record("read_compute_buffer_backend", fmt::format("size={} offset={}", size, offset));
    if (size)
        std::memcpy(dst, static_cast<bytes*>(slot->buffer)->data() + offset, size);
}

void write_compute_buffer_backend(compute_buffer_data* slot, const void* src, std::size_t size, std::size_t offset) {
    nb::record("write_compute_buffer_backend", fmt::format("size={} offset={}", size, offset));
    if (size)
        std::memcpy(static_cast<bytes*>(slot->buffer)->data() + offset, src, size);
}

void clear_compute_buffer_backend(compute_buffer_data* slot) {
    nb::record("clear_compute_buffer_backend", "");
    auto* b = static_cast<bytes*>(slot->buffer);
    std::fill(b->begin(), b->end(), std::uint8_t{0});
}

// Clearing the pointer after the delete makes a repeated release harmless, as deleting null does
// nothing.
void release_all_compute_buffers_backend(compute_buffer_data* slot) {
    nb::record("release_all_compute_buffers_backend", "");
    delete static_cast<bytes*>(slot->buffer);
    slot->buffer = nullptr;
}

} // namespace orvo::system
