// Texture operations of the resource system.
#include <cmath>

#include "orvo/core/debug_assert.h"
#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/texture_pool.h"

namespace orvo::system {
namespace {

// Bit 0 of texture_desc::flags; release reads it to choose between parking and freeing.
constexpr std::uint32_t pooled_flag = 1u;
// A reference count of -1 marks a texture whose last release is freeing it.
constexpr int releasing = -1;

// The slot of a live handle, checked twice so that a release racing with the lookup is seen.
texture_data* stable_lookup(resource_system& rs, texture t) {
    if (!t)
        return nullptr;
    // The generation in the slot is compared with the one carried in the handle, so a handle whose
    // slot has since been given to another texture finds nothing.
    texture_data* slot = rs.textures.lookup(t.id);
    if (!slot || rs.textures.generation(resource_index(t.id)) != resource_generation(t.id))
        return nullptr;
    return slot;
}

// Decides whether an update may keep the native objects. Pixel data and label take no part, so new
// pixels for an otherwise equal texture count as the same shape.
bool same_shape(const texture_desc& a, const texture_desc& b) {
    return a.width == b.width && a.height == b.height && a.format == b.format && a.type == b.type &&
           a.min_filter == b.min_filter && a.mag_filter == b.mag_filter && a.reserved_b == b.reserved_b &&
           a.wrap_u == b.wrap_u && a.wrap_v == b.wrap_v && a.wrap_w == b.wrap_w;
}

} // namespace

// Takes a slot, stores the description in it and then has the back end build the native objects.
// The null handle comes back on the wrong thread or when the table has no slot to give.
texture resource_system::new_texture(texture_desc desc) {
    if (!backend_thread_or_refuse("resource_system::new_texture", desc.label))
        return texture{};
    const resource_id id = textures.emplace();
    if (id == 0) {
        core::log()->error(
            "resource_system::new_texture: failed to allocate texture slot (max_textures={}, size={}x{}, "
            "format={}, render_target={}, label='{}')",
            max_textures, desc.width, desc.height, static_cast<int>(desc.format), desc.render_target,
            desc.label ? desc.label : "");
        return texture{};
    }
    texture_data* slot = textures.lookup(id);
    // Must come before the back-end call, which receives only the slot and its index and so has no
    // other source for the description.
    slot->assign_desc(desc);
    create_texture_backend(slot, resource_index(id));
    return texture{id};
}

// Changes a texture behind an unchanged handle: either new pixels go into the existing native
// objects, or these are released and built anew in the same slot. Holders of the handle need not
// be told. A dead handle is ignored.
void resource_system::update_texture(texture t, texture_desc desc) {
    texture_data* slot = stable_lookup(*this, t);
    if (!slot || !backend_thread_or_refuse("resource_system::update_texture", desc.label))
        return;
    // A double-buffered texture moves to its other copy, 0 to 1 or 1 to 0, before the reuse test
    // and the upload, so both work on the copy that is now current.
    if (slot->desc.double_buffered)
        slot->current = (slot->current + 1) % 2;
    if (same_shape(slot->desc, desc) && can_reuse_texture_backend(slot, desc, slot->current)) {
        // A size of 0 means there is nothing to upload, so the native objects are left as they
        // are.
        if (desc.data_size != 0)
            update_texture_backend(slot, desc);
        return;
    }
    slot->assign_desc(desc);
    release_texture_resources_backend(slot);
    if (slot->parent) {
        const texture parent = slot->parent;
        // Cleared before the release so that the slot gives up its reference to the parent once
        // and keeps no handle to a texture that may be freed by it.
        slot->parent = texture{};
        release(parent);
    }
    create_texture_backend(slot, resource_index(t.id));
}

texture resource_system::new_or_update_texture(texture t, texture_desc desc) {
    if (!t)
        return new_texture(desc);
    update_texture(t, desc);
    return t;
}

// Gives back one reference without a lock. A count of 3 becomes 2 and nothing else happens. A
// count of 1 becomes 0 for a pooled texture, which is parked, or -1 for any other, which is freed.
// A dead handle is ignored, so a late release does no harm to the slot's next owner.
void resource_system::release(texture t, int, const char*) {
    texture_data* slot = stable_lookup(*this, t);
    if (!slot)
        return;
    const bool pooled = (slot->desc.flags & pooled_flag) != 0;
    // The loop works on this local copy. A failed compare_exchange_weak, spurious or caused by
    // another thread, reloads n, and each retry chooses its case again from the fresh count.
    int n = slot->ref_count.load();
    for (;;) {
        if (n < 0 || (n == 0 && pooled))
            return; // being freed by another release, or parked in the texture pool
        if (n >= 2) {
            if (slot->ref_count.compare_exchange_weak(n, n - 1))
                return;
            continue;
        }
        // The pool test belongs to the condition: with no pool, a pooled texture at 1 falls
        // through and is claimed for freeing.
        if (n == 1 && pooled && texture_pool::ptr) {
            // The last reference of a pooled texture parks it in the pool instead of freeing it.
            if (slot->ref_count.compare_exchange_weak(n, 0)) {
                // Called only by the thread that moved the count from 1 to 0, so one last release
                // parks the texture once.
                texture_pool::ptr->release(t);
                return;
            }
            continue;
        }
        // The last reference (or a count already at 0 without the pooled flag): claim the free so
        // that exactly one caller performs it.
        if (slot->ref_count.compare_exchange_weak(n, releasing))
            break;
    }
    // Without a texture pool pooled textures are freed like any other. The native objects go on
    // the back end's thread; until then the claimed slot stays taken.
    if (on_backend_thread())
        free_claimed_texture(t, slot);
    else
        run_on_backend_thread([this, t] {
            // Looked up again because time has passed since the claim: the handle must still match
            // its slot and the count must still be -1 before anything is freed. The captured slot
            // pointer is deliberately not used.
            if (texture_data* claimed = stable_lookup(*this, t); claimed && claimed->ref_count.load() == releasing)
                free_claimed_texture(t, claimed);
        });
}

// Expects a slot already claimed with a count of -1, on the back end's thread. Releasing the
// parent may free that one too, through release, so a chain of views unwinds from the child
// upwards.
void resource_system::free_claimed_texture(texture t, texture_data* slot) {
    release_texture_resources_backend(slot);
    if (slot->parent) {
        const texture parent = slot->parent;
        slot->parent = texture{};
        release(parent);
    }
    // Last, because the steps above still use the slot, which can be handed out again once it is
    // removed.
    textures.remove(t.id);
}

// The handle is tested now to avoid queuing useless work, and again by release when the action
// runs, so a texture freed in the meantime is left alone.
void resource_system::enqueue_release(texture t, int, const char*) {
    if (!stable_lookup(*this, t))
        return;
    enqueue_delayed([this, t] { release(t); });
}

int resource_system::add_ref(texture t) {
    texture_data* slot = stable_lookup(*this, t);
    // fetch_add returns the old count, so 1 is added to report the new one: a texture held once
    // gives 2. The result 0 stands for a dead handle.
    return slot ? slot->ref_count.fetch_add(1) + 1 : 0;
}

void resource_system::add_ref_async(texture t) {
    // The handle is captured, not the slot, so the lookup happens when the action runs; the new
    // count is not reported to the caller.
    enqueue_custom_action([this, t] { add_ref(t); }, 0);
}

// Asks only whether the handle has a slot, whereas is_valid also asks the back end about the
// slot's native texture.
bool resource_system::texture_is_valid(texture t) { return t && textures.lookup(t.id) != nullptr; }

bool resource_system::is_valid(texture t) {
    texture_data* slot = stable_lookup(*this, t);
    return slot && is_texture_valid_backend(slot);
}

void* resource_system::get_texture_handle(texture t) {
    texture_data* slot = stable_lookup(*this, t);
    return slot ? get_texture_handle_backend(slot) : nullptr;
}

// The pointer comes without a reference: the caller must hold one for as long as it uses the slot,
// or a release may free it.
texture_data* resource_system::get_texture_data(texture t) { return stable_lookup(*this, t); }

// Size of level 0 without mip levels: 256x128 in rgba8_unorm takes 4 * 256 * 128 = 131072 bytes,
// and a depth of 4 makes that 524288. A depth below 2 counts as one slice. Formats without a byte
// size give 0.
std::uint64_t resource_system::texture_bytes(const texture_desc& d) {
    const auto bpp = static_cast<std::uint64_t>(texture_pixelformat_bytesize(d.format));
    const std::uint64_t slices = d.depth >= 2 ? static_cast<std::uint64_t>(d.depth) : 1u;
    if (d.width <= 0 || d.height <= 0)
        return 0;
    // Widened before multiplying: 32768x32768 at 4 bytes is 4294967296, one more than 32 bits can
    // hold.
    return bpp * static_cast<std::uint64_t>(d.width) * static_cast<std::uint64_t>(d.height) * slices;
}

// Index of the smallest mip level, not the number of levels: 1024x512 gives 10, 1000x1000 gives 9
// and 1x1 gives 0.
int resource_system::max_mip_map_level(const texture_desc& d) {
    const int size = std::max(d.width, d.height);
    // Keeps log2 away from zero and negative sizes, whose result could not be converted to an int.
    if (size <= 0)
        return 0;
    return static_cast<int>(std::floor(std::log2(static_cast<double>(size))));
}

int resource_system::max_mip_map_level(texture t) {
    texture_data* slot = stable_lookup(*this, t);
    return slot ? max_mip_map_level(slot->desc) : 0;
}

texture resource_system::new_texture_mip_view(texture t, int level) {
    texture_data* slot = stable_lookup(*this, t);
    // The slot may be null here, so the label is read only when there is one; a dead handle
    // reaches the back end as a null slot.
    if (!backend_thread_or_refuse("resource_system::new_texture_mip_view", slot ? slot->desc.label : nullptr))
        return texture{};
    return new_texture_mip_view_backend(this, t, slot, level);
}

// Wraps a native texture made elsewhere: a slot is filled by hand and only the sampler is created,
// so create_texture_backend is not called. owns is recorded in the slot as owns_textures.
texture resource_system::from_existing_texture(texture_desc desc, void* native, bool owns) {
    if (!backend_thread_or_refuse("resource_system::from_existing_texture", desc.label))
        return texture{};
    const resource_id id = textures.emplace();
    if (id == 0) {
        core::log()->error("resource_system::from_existing_texture: failed to allocate texture slot (max_textures={}, "
                           "size={}x{}, label='{}')",
                           max_textures, desc.width, desc.height, desc.label ? desc.label : "");
        return texture{};
    }
    texture_data* slot = textures.lookup(id);
    slot->assign_desc(desc);
    slot->textures[0] = native;
    slot->owns_textures = owns;
    // Needs the description stored above, since the slot is all it receives.
    create_texture_sampler_backend(slot);
    return texture{id};
}

void resource_system::generate_mipmaps(texture t) {
    texture_data* slot = stable_lookup(*this, t);
    if (slot && backend_thread_or_refuse("resource_system::generate_mipmaps", slot->desc.label))
        generate_mipmaps_backend(slot);
}

void resource_system::clone_texture(texture src, texture dst, std::function<void()> on_done) {
    if (!backend_thread_or_refuse("resource_system::clone_texture", nullptr))
        return;
    // A dead handle arrives as a null slot. When the thread check refuses the call, on_done is not
    // run.
    clone_texture_backend(stable_lookup(*this, src), stable_lookup(*this, dst), std::move(on_done));
}

void resource_system::update_texture_async(texture t, gfx_buffer src, std::function<void()> on_done,
                                           void* command_buffer) {
    if (!backend_thread_or_refuse("resource_system::update_texture_async", nullptr))
        return;
    update_texture_async_backend(this, t, src, std::move(on_done), command_buffer);
}

void resource_system::release_all_textures() {
    if (!backend_thread_or_refuse("resource_system::release_all_textures", nullptr))
        return;
    // Live slots are gathered under the table's mutex and released after it is unlocked, so the
    // back-end calls run without holding it.
    std::vector<std::uint32_t> live;
    {
        std::lock_guard lock(textures.mutex());
        for (std::uint32_t i = 0; i < max_textures; ++i)
            if (generation_is_live(textures.at(i).generation))
                live.push_back(i);
    }
    for (const std::uint32_t index : live)
        release_all_textures_backend(&textures.at(index));
    if (!live.empty())
        core::log()->debug("Released {} textures", live.size());
}

void resource_system::create_texture(texture_data* slot, unsigned index) {
    DEBUG_ASSERT(slot != nullptr, core::OrvoModule, "create_texture: null slot");
    // The null test comes first because the label is read from the slot.
    if (slot && backend_thread_or_refuse("resource_system::create_texture", slot->desc.label))
        create_texture_backend(slot, index);
}

// Releases the native objects and the parent reference but leaves the slot in the table, unlike
// free_claimed_texture, which removes it. The null test must precede the thread check, which reads
// the slot's label.
void release_texture_resources(texture_data* slot) {
    if (!slot || !resource_system::backend_thread_or_refuse("release_texture_resources", slot->desc.label))
        return;
    release_texture_resources_backend(slot);
    if (slot->parent && resource_system::ptr) {
        const texture parent = slot->parent;
        slot->parent = texture{};
        resource_system::ptr->release(parent);
    }
}

} // namespace orvo::system
