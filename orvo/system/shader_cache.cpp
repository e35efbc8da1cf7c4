// Shader creation through the shared shader cache, and the cache key.
#include <cstring>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/shared_cache.h"

namespace orvo::system {
namespace {

using cache_key::put_text;
using cache_key::put_u32;
using cache_key::put_u64;

void put_bytecode(std::string& out, const shaders::shader_bytecode& b) {
    // The size is written even when there are no bytes to append, so the key records how much
    // bytecode follows.
    put_u64(out, b.size);
    if (b.ptr && b.size)
        out.append(static_cast<const char*>(b.ptr), b.size);
}

void put_function(std::string& out, const shaders::shader_function& f) {
    put_text(out, f.source);
    put_text(out, f.entry);
    put_bytecode(out, f.bytecode);
}

} // namespace

int shader_define_count(const shader_desc& d) {
    int n = 0;
    // Counting ends at the first null entry, so a define placed after a gap is ignored; the bound
    // covers a full array, which has no null to stop at.
    while (n < shader_desc::max_defines && d.defines[n])
        ++n;
    return n;
}

std::string make_shader_cache_key(const shader_desc& d, int define_count) {
    std::string key;
    put_text(key, "shared_shader_cache");
    put_u32(key, 1);
    put_text(key, "metal");
    put_u32(key, static_cast<std::uint32_t>(define_count));
    // Defines enter in the order given, so A, B and B, A make two different keys and two cached
    // shaders.
    for (int i = 0; i < define_count; ++i)
        put_text(key, d.defines[i]);
    if (d.desc) {
        put_function(key, d.desc->vertex_func);
        put_function(key, d.desc->fragment_func);
    }
    // The descriptor's address is part of the key: two descriptors with identical contents at
    // different addresses do not share a shader, and a key has meaning only within the running
    // process.
    put_u64(key, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(d.desc)));
    return key;
}

shader resource_system::new_shader(const shader_desc& d) {
    const char* name = d.name ? d.name : "";
    if (!d.desc) {
        core::log()->error("resource_system::new_shader: missing sokol shader desc for '{}'", name);
        return shader{};
    }
    const int define_count = shader_define_count(d);
    const std::string key = make_shader_cache_key(d, define_count);
    const shared_cache_ref<shader> cache{shader_cache, shader_cache_pending, shader_cache_mutex, shader_cache_cv};
    // The generation is compared as well as the slot, so a cached handle whose slot has since been
    // reused does not count as a hit.
    const auto is_live = [this](shader h) {
        return shaders.lookup(h.id) && shaders.generation(resource_index(h.id)) == resource_generation(h.id);
    };
    const auto add_ref = [this, name](shader h) {
        const int refs = ++shaders.at(resource_index(h.id)).ref_count;
        core::log()->debug("shared shader cache hit '{}' refs={}", name, refs);
    };
    // A cached shader is handed out on any thread; compiling a new one needs the back end's thread.
    shader found;
    // The thread test is passed in as the permission to claim a missing key, so a miss on another
    // thread ends as refused instead of starting a compile.
    switch (find_or_claim(cache, key, on_backend_thread(), is_live, add_ref, found)) {
    case shared_cache_result::hit: return found;
    // Called for its error line; the result is not needed because the refusal is already decided.
    case shared_cache_result::refused: backend_thread_or_refuse("resource_system::new_shader", name); return shader{};
    case shared_cache_result::claimed: break;
    }
    // The failure returns below never publish, so ending the claim on those paths is left to this
    // object going out of scope.
    shared_cache_claim<shader> claim(cache, key);

    shader_backend_create_state state;
    // The native objects are built before a slot is taken, so a failed compile uses up no slot.
    // The reverse case, a full pool, must hand them back through
    // release_shader_create_state_backend.
    if (!create_shader_backend(&state, d, d.desc, define_count))
        return shader{};
    const resource_id id = shaders.emplace(-1, nullptr);
    if (id == 0) {
        core::log()->error("resource_system::new_shader: failed to allocate shader slot (max_shaders={}, name='{}')",
                           max_shaders, name);
        release_shader_create_state_backend(&state);
        return shader{};
    }
    shader_data* slot = shaders.lookup(id);
    // The name and descriptor are kept as pointers, not copies, so both must outlive the slot; the
    // key is copied.
    slot->name = name;
    slot->desc = d.desc;
    slot->key = key;
    slot->ref_count = 1;
    slot->shared = 1;
    init_shader_backend(slot, &state);
    // Published last, once the slot is filled in, because other threads can find the handle from
    // here on. The count of 1 set above belongs to this caller.
    claim.publish(shader{id});
    core::log()->debug("shared shader cache store '{}'", name);
    return shader{id};
}

void resource_system::release(shader s, int, const char*) {
    if (!s)
        return;
    shader_data* slot = shaders.lookup(s.id);
    if (!slot || shaders.generation(resource_index(s.id)) != resource_generation(s.id))
        return;
    // Only slots marked shared go through the reference count; for those, a false result means
    // other references remain and nothing is freed.
    if (slot->shared == 1 && !release_shared_reference(shader_cache_mutex, shader_cache, *slot, s))
        return;
    // The last reference: the native objects go on the back end's thread.
    const auto free_slot = [this, s] {
        // Looked up again because the action may run frames later from the delete queue; the slot
        // stays taken until then.
        if (shader_data* last = shaders.lookup(s.id)) {
            release_shader_backend(last);
            shaders.remove(s.id);
        }
    };
    run_on_backend_thread(free_slot);
}

void resource_system::enqueue_release(shader s) {
    enqueue_delayed([this, s] { release(s, -1, nullptr); });
}

void resource_system::release_all_shaders() {
    if (!backend_thread_or_refuse("resource_system::release_all_shaders", nullptr))
        return;
    {
        // The cache is emptied first so that no later request is handed a shader that is about to
        // be freed.
        std::lock_guard lock(shader_cache_mutex);
        shader_cache.clear();
    }
    std::vector<std::uint32_t> live;
    {
        // Indices are gathered under the pool lock and the back end is called after it is dropped.
        // The slots are not removed from the pool.
        std::lock_guard lock(shaders.mutex());
        for (std::uint32_t i = 0; i < max_shaders; ++i)
            if (generation_is_live(shaders.at(i).generation))
                live.push_back(i);
    }
    for (const std::uint32_t index : live)
        release_shader_backend(&shaders.at(index));
    if (!live.empty())
        core::log()->debug("Released {} shaders", live.size());
}

shader_data* resource_system::get_shader_data(shader s) {
    shader_data* slot = s ? shaders.lookup(s.id) : nullptr;
    // The back end gets the slot on each successful lookup, before the caller sees it.
    if (slot)
        get_shader_data_backend(slot);
    return slot;
}

int resource_system::shader_ref_count(shader s) {
    std::lock_guard lock(shader_cache_mutex);
    shader_data* slot = s ? shaders.lookup(s.id) : nullptr;
    return slot ? slot->ref_count : 0;
}

} // namespace orvo::system
