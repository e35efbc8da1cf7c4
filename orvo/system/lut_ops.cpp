// LUT resources: tables read from `.cube` files (or generated) on the caller or a worker, their
// textures made on the main thread.
#include <cmath>
#include <limits>
#include <new>

#include "orvo/core/fs.h"
#include "orvo/core/logger.h"
#include "orvo/system/half_float.h"
#include "orvo/system/lut_files.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/task_manager.h"

namespace orvo::system {
namespace {

// A failed query counts as a missing file, which create_lut then reports and refuses.
bool path_exists(const std::string& p) {
    try {
        return fs::exists(p);
    } catch (...) {
        return false;
    }
}

// size x (size^2 for 3D) RGBA entries; null when the byte count overflows or cannot be allocated.
std::unique_ptr<float[]> allocate_texels(std::size_t size, enum lut_desc::type type) {
    std::size_t entries = size, bytes = 0;
    // `entries` is multiplied in place, from n to n^2 to n^3, with each product tested before the
    // next. A 1D table skips this and keeps n entries.
    if (type == lut_desc::lut_3d &&
        (__builtin_mul_overflow(entries, size, &entries) || __builtin_mul_overflow(entries, size, &entries)))
        return nullptr;
    // An entry is four floats, 16 bytes. `bytes` serves only as the overflow test: once it fits,
    // entries * 4 floats fit too. A 3D table of 33 points takes 35,937 entries and 574,992 bytes.
    if (__builtin_mul_overflow(entries, std::size_t{16}, &bytes))
        return nullptr;
    // The floats are left uninitialised, so whoever asks for the table must fill all of it or drop
    // it.
    return std::unique_ptr<float[]>(new (std::nothrow) float[entries * 4]);
}

// A channel count of 1 makes the result a number of entries, not of floats.
std::size_t entry_count(const lut_data& slot) { return lut_get_fieds_num(slot.size, slot.type, 1); }

// The load step of new_lut, on the caller or a worker.
void run_load(lut_data* slot, lut handle) {
    // The state tells other threads how far the slot is. It leaves loading for failed, ready or
    // texture_pending, and is set only after the fields it vouches for have been filled.
    if (!create_lut(slot)) {
        slot->state = resource_system::lut_state_failed;
        return;
    }
    // Without a texture to make, the slot is ready with its table alone; new_lut_texture can still
    // build textures from it later.
    if (!slot->create_texture) {
        slot->state = resource_system::lut_state_ready;
        return;
    }
    // This must come before the hand-over below: finish acts only on a pending slot, so if it ran
    // while the state was still loading it would return at once and the texture would not be made.
    slot->state = resource_system::lut_state_texture_pending;
    // The slot is looked up again: the handle may have been released before the main thread runs.
    const auto finish = [handle] {
        resource_system* rs = resource_system::ptr;
        lut_data* s = rs ? rs->luts.lookup(handle.id) : nullptr;
        if (!s || s->state.load() != resource_system::lut_state_texture_pending)
            return;
        // The texture is stored before the state turns ready, because get_lut_texture reads it as
        // soon as it sees that state.
        s->texture = create_lut_texture(s);
        s->state = resource_system::lut_state_ready;
    };
    // The texture is made on the back end's thread: at once there, else through the main-thread
    // queue, or the delete queue when no task manager runs.
    task_manager* tm = task_manager::ptr;
    if (tm && tm->is_running())
        tm->enqueue_main_thread("resource_system::new_lut_texture", true, finish);
    else if (resource_system::ptr)
        resource_system::ptr->run_on_backend_thread(finish);
}

} // namespace

// Fills the slot's table in one of two ways: an empty path with a 3D type and a size gives the
// identity table, any other path is read from its file. An empty path without those succeeds and
// leaves the slot without a table.
bool create_lut(lut_data* slot) {
    if (slot->path.empty()) {
        if (slot->type != lut_desc::lut_3d || slot->size == 0)
            return true;
        const std::size_t n = slot->size;
        slot->texels = allocate_texels(n, lut_desc::lut_3d);
        if (!slot->texels) {
            core::log()->error("resource_system::new_lut: cannot allocate the table of {} points", n);
            core::log()->warn("resource_system::new_lut: could not load 3D LUT: {}", slot->path);
            return false;
        }
        const auto coord = [n](std::size_t i) {
            // A single point has no range to spread over, and n - 1 would divide by zero, so it
            // sits at 0.
            return n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
        };
        float* t = slot->texels.get();
        // Red runs fastest, then green, then blue, so entry r + n*g + n*n*b holds its own
        // coordinates. With n = 3, entry 5 is r = 2, g = 1, b = 0 and holds (1, 0.5, 0, 1).
        for (std::size_t b = 0; b < n; ++b)
            for (std::size_t g = 0; g < n; ++g)
                for (std::size_t r = 0; r < n; ++r) {
                    *t++ = coord(r);
                    *t++ = coord(g);
                    *t++ = coord(b);
                    *t++ = 1.0f;
                }
        return true;
    }
    std::size_t size = 0;
    enum lut_desc::type kind = lut_desc::unknown;
    const bool exists = path_exists(slot->path);
    if (!exists)
        core::log()->error("resource_system::new_lut: no such file: {}", slot->path);
    // The size probe says why it refuses a file.
    if (!exists || !load_lut_size_slow(slot->path.c_str(), size, kind, 4, slot->use_cache)) {
        core::log()->warn("resource_system::new_lut: could not load 3D LUT: {}", slot->path);
        return false;
    }
    // A caller that named a type gets that type or a failure; unknown accepts whichever kind the
    // file holds.
    if (slot->type != lut_desc::unknown && slot->type != kind) {
        core::log()->warn("resource_system::new_lut: wrong lut type: {}", slot->path);
        return false;
    }
    // Type and size now come from the file, replacing what the descriptor asked for, because the
    // allocation and later the texture are measured by them.
    slot->type = kind;
    slot->size = size;
    slot->texels = allocate_texels(size, kind);
    if (!slot->texels)
        core::log()->error("resource_system::new_lut: cannot allocate the table of {} points: {}", size, slot->path);
    // The readers say why they refuse a file.
    const bool ok =
        slot->texels &&
        (kind == lut_desc::lut_3d ? load_lut_slow_3d(slot->path.c_str(), slot->use_cache, size, 4, slot->texels.get())
                                  : load_lut_slow_1d(slot->path.c_str(), size, 4, slot->texels.get()));
    if (!ok) {
        // A reader may have stopped halfway, so the partly filled table is dropped and cannot
        // reach a texture.
        slot->texels.reset();
        if (kind == lut_desc::lut_3d)
            core::log()->warn("resource_system::new_lut: could not load 3D LUT: {}", slot->path);
        else
            core::log()->warn("resource_system::new_lut: could not load 1D LUT: {}", slot->path);
        return false;
    }
    return true;
}

// Builds a new texture from the slot's table and leaves the slot itself unchanged; storing the
// result is up to the caller. Without a resource system or a table it gives an empty handle.
texture create_lut_texture(lut_data* slot) {
    resource_system* rs = resource_system::ptr;
    if (!rs || !slot || !slot->texels)
        return texture{};
    const bool is_3d = slot->type == lut_desc::lut_3d;
    const std::size_t entries = entry_count(*slot);
    texture_desc d;
    d.type = is_3d ? 1 : 0;
    d.width = static_cast<int>(slot->size);
    // A 1D table becomes an N x 1 x 1 texture, a 3D one N x N x N.
    d.height = is_3d ? static_cast<int>(slot->size) : 1;
    d.depth = is_3d ? static_cast<int>(slot->size) : 1;
    d.mip_levels = 1;
    d.format = slot->half_float ? texture::pixel_format::rgba16_float : texture::pixel_format::rgba32_float;
    d.min_filter = d.mag_filter = slot->nearest_filter ? 0 : 1;
    d.wrap_u = d.wrap_v = d.wrap_w = 1;
    d.max_anisotropy = 1;
    d.min_lod = 0.0f;
    d.max_lod = 1000.0f;
    d.double_buffered = true;
    d.label = is_3d ? "3D LUT texture" : "1D LUT texture";
    // Half-float textures take 16-bit texels: the table is converted for the upload.
    std::vector<std::uint16_t> halves;
    if (slot->half_float) {
        // One 16-bit value is made for each float: 33^3 entries give 143,748 values, 287,496
        // bytes, half of the float table. The vector must outlive new_texture, which reads from it
        // through d.data.
        halves.resize(entries * 4);
        for (std::size_t i = 0; i < halves.size(); ++i)
            halves[i] = float_to_half(slot->texels[i]);
        d.data = halves.data();
        d.data_size = halves.size() * sizeof(std::uint16_t);
    } else {
        d.data = slot->texels.get();
        d.data_size = entries * 4 * sizeof(float);
    }
    const texture t = rs->new_texture(d);
    // The upload has happened; the texture must not keep a pointer to the converted copy.
    if (texture_data* td = slot->half_float ? rs->get_texture_data(t) : nullptr)
        td->desc.data = nullptr;
    return t;
}

lut resource_system::new_lut(const lut_desc& d) {
    const resource_id id = luts.emplace();
    if (id == 0)
        return lut{};
    lut_data* slot = luts.lookup(id);
    // Assigns only the descriptor part of the slot, so the state, table and texture that lut_data
    // adds are not overwritten.
    static_cast<lut_desc&>(*slot) = d;
    // The state is set before any work is queued, so a caller polling the returned handle sees a
    // load in progress.
    slot->state = lut_state_loading;
    const lut handle{id};
    task_manager* tm = task_manager::ptr;
    if (d.async && tm && tm->is_running()) {
        // The descriptor is captured by copy because `d` belongs to the caller and may be gone
        // when the worker runs.
        tm->enqueue("resource_system::new_lut", [slot, desc = d, handle] {
            run_load(slot, handle);
            // The callback follows a failed load too, and may come while the texture is still
            // pending, so it should ask lut_ready before using the LUT.
            if (desc.on_loaded)
                desc.on_loaded(handle);
        });
    } else {
        // Without a running task manager an asynchronous load would never run: it runs here, and
        // an asked-for callback still follows it.
        run_load(slot, handle);
        if (d.async && d.on_loaded)
            d.on_loaded(handle);
    }
    return handle;
}

bool resource_system::lut_ready(lut l) {
    lut_data* slot = l ? luts.lookup(l.id) : nullptr;
    return slot && slot->state.load() == lut_state_ready;
}

texture resource_system::get_lut_texture(lut l) {
    lut_data* slot = l ? luts.lookup(l.id) : nullptr;
    return slot && slot->state.load() == lut_state_ready ? slot->texture : texture{};
}

// Unlike its neighbours this does not look at the state. For a LUT read from a file, type and size
// are settled only once the load is over.
lut_desc* resource_system::get_lut_desc(lut l) { return l ? luts.lookup(l.id) : nullptr; }

// Each call makes a separate texture that the slot does not record, so releasing the LUT does not
// release it; that is left to the caller.
texture resource_system::new_lut_texture(lut l) {
    lut_data* slot = l ? luts.lookup(l.id) : nullptr;
    return slot && slot->state.load() == lut_state_ready ? create_lut_texture(slot) : texture{};
}

void resource_system::release(lut l, int, const char*) {
    lut_data* slot = l ? luts.lookup(l.id) : nullptr;
    if (!slot)
        return;
    slot->texels.reset();
    // The handle is copied out and cleared in the slot before the release, so the slot does not
    // name a texture that is gone. The slot is removed last because it is used until then.
    const texture t = slot->texture;
    slot->texture = texture{};
    if (t)
        release(t);
    luts.remove(l.id);
}

void resource_system::release_all_lut() {
    // The walk uses its own list of handles, and one that no longer resolves is skipped.
    const std::vector<resource_id> live = luts.live_handles();
    for (const resource_id id : live) {
        lut_data* slot = luts.lookup(id);
        if (!slot)
            continue;
        slot->texels.reset();
        const texture t = slot->texture;
        slot->texture = texture{};
        if (t)
            release(t);
    }
    core::log()->debug("Released {} luts", live.size());
}

bool resource_system::generate_lut_data(int size, std::vector<float>& out, std::uint8_t channels, int& width,
                                        int& height) {
    // Sizes below 5 become 4 and sizes above 256 become 256, so n - 1 is at least 3 and can divide
    // below.
    const int n = size < 5 ? 4 : (size > 256 ? 256 : size);
    const std::size_t stride = channels < 4 ? 3 : 4;
    const std::size_t cube = std::size_t(n) * n * n;
    std::size_t w = static_cast<std::size_t>(std::sqrt(static_cast<float>(cube)));
    // Starts at the whole part of the square root and climbs to the first divisor, giving a
    // near-square image that holds the cube exactly. For n = 32, 32,768 entries start at 181 and
    // stop at 256 x 128; for n = 4 it is 8 x 8 at once.
    while (cube % w != 0)
        ++w;
    width = static_cast<int>(w);
    height = static_cast<int>(cube / w);
    core::log()->debug("Generating LUT texture for LUT: {}, w: {}, h: {}, channels: {}", n, width, height, stride);
    // The vector only grows. A larger one keeps its old tail, so callers should go by width x
    // height x channels, not by out.size().
    if (out.size() < cube * stride)
        out.resize(cube * stride);
    std::size_t i = 0;
    const auto coord = [n](int v) { return static_cast<float>(v) / static_cast<float>(n - 1); };
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                out[i++] = coord(r);
                out[i++] = coord(g);
                out[i++] = coord(b);
                if (stride == 4)
                    out[i++] = 1.0f;
            }
    return true;
}

} // namespace orvo::system
