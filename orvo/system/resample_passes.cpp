// The render system's resampling and blur passes: one downsample pass, or two separable passes
// through a pooled intermediate texture for strong Lanczos reductions and for the Gaussian blur.
// Main thread only.
#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/texture_pool.h"
#include "shaders/builtin_passes.h"

namespace orvo::system {
namespace {

// A null source is the failure signal, so callers test it before they read the sizes.
struct resample_io {
    texture_data* source = nullptr;
    int width = 0; // output size
    int height = 0;
};

// Looks up source and destination and resolves the output size; nullopt-like (source null) when
// either handle is stale.
resample_io resolve(const char* who, texture source, texture destination, int width, int height, const char* label) {
    auto* rs = resource_system::ptr;
    // A missing resource system leaves both pointers null and so takes the same error path as a
    // stale handle.
    texture_data* src = rs ? rs->get_texture_data(source) : nullptr;
    texture_data* dst = rs ? rs->get_texture_data(destination) : nullptr;
    if (!src || !dst) {
        core::log()->error("{}: stale source id={} or destination id={} (label='{}')", who, source.id, destination.id,
                           label ? label : "");
        return {};
    }
    resample_io io{src, width, height};
    // One zero is enough to replace both sizes: a request of 640 x 0 into a 1920 x 1080
    // destination yields 1920 x 1080, not 640 x 1080. Negative sizes pass through here and are
    // stopped by the callers' <= 0 test.
    if (width == 0 || height == 0) {
        io.width = dst->desc.width;
        io.height = dst->desc.height;
    }
    return io;
}

// The intermediate of a two-pass form: w x source height in the destination's format, pooled.
texture intermediate(texture destination, int width, int source_height) {
    auto* rs = resource_system::ptr;
    texture_desc d;
    d.type = 0;
    d.render_target = true;
    d.width = width;
    d.height = source_height;
    // Neither the resource system nor the destination is checked here; both must have been through
    // resolve() first, as in the two passes below.
    d.format = rs->get_texture_data(destination)->desc.format;
    if (texture_pool::ptr)
        return texture_pool::ptr->get_texture_async(d);
    d.flags |= 1u;
    return rs->new_texture(d);
}

render_pass_desc pass(texture destination, shader program, texture source, const void* uniforms, std::uint64_t size,
                      int width, int height, void* own_command_buffer, const char* label) {
    render_pass_desc p;
    p.destination = destination;
    p.shader = program;
    p.textures[0] = {0, source};
    // Only the pointer and size are stored, so the uniform block must stay alive until the pass
    // has been handed to render_pass_backend; the callers keep it in a local.
    p.uniforms[0] = {uniforms, size};
    p.width = width;
    p.height = height;
    p.load_action = 2;
    p.own_command_buffer = own_command_buffer;
    p.label = label ? label : "";
    return p;
}

} // namespace

void render_system::downsample_pass(const downsample_pass_desc& d) {
    if (!resource_system::backend_thread_or_refuse("render_system::downsample_pass", d.label))
        return;
    const resample_io io = resolve("downsample_pass", d.source, d.destination, d.width, d.height, d.label);
    if (!io.source || io.width <= 0 || io.height <= 0)
        return;
    // The sizes become floats before dividing, so a ratio such as 1920 / 1280 stays 1.5 and is not
    // cut to 1.
    const float sw = static_cast<float>(io.source->desc.width), sh = static_cast<float>(io.source->desc.height);
    const float rx = sw / static_cast<float>(io.width), ry = sh / static_cast<float>(io.height);
    // Strictly above 2 on either axis selects two passes: 1920 x 1080 to 640 x 360 gives 3 and
    // splits, while 960 x 540 gives exactly 2 and takes the single pass below.
    if (d.filter_type == 3 && (rx > 2.0f || ry > 2.0f)) {
        const shaders::lanczos_params u{{sw, sh}, {rx, ry}};
        // The first pass changes the width alone and the second the height. For 1920 x 1080 to 640
        // x 360 the intermediate is therefore 640 x 1080.
        const texture mid = intermediate(d.destination, io.width, io.source->desc.height);
        if (!mid)
            return;
        render_pass_backend(this, pass(mid, lanczos_horiz_shader, d.source, &u, sizeof u, io.width,
                                       io.source->desc.height, d.own_command_buffer, d.label));
        // The vertical pass reads mid but receives the same parameters as the first: the original
        // source size and both ratios.
        render_pass_backend(this, pass(d.destination, lanczos_vert_shader, mid, &u, sizeof u, io.width, io.height,
                                       d.own_command_buffer, d.label));
        // Released only after both passes have been issued, since the first writes it and the
        // second reads it.
        resource_system::ptr->enqueue_release(mid);
        return;
    }
    // The shader gets the size of one source texel in 0..1 coordinates, 1/1920 for a width of
    // 1920, and the filter type, which can still be 3 here for mild reductions.
    const shaders::downsample_params u{{1.0f / sw, 1.0f / sh}, d.filter_type, 0};
    render_pass_backend(this, pass(d.destination, downsample_shader, d.source, &u, sizeof u, io.width, io.height,
                                   d.own_command_buffer, d.label));
}

void render_system::gaussian_blur_pass(const gaussian_blur_pass_desc& d) {
    if (!resource_system::backend_thread_or_refuse("render_system::gaussian_blur_pass", d.label))
        return;
    const resample_io io = resolve("gaussian_blur_pass", d.source, d.destination, d.width, d.height, d.label);
    if (!io.source || io.width <= 0 || io.height <= 0)
        return;
    // One parameter block serves both directions, so radius and sigma are the same horizontally
    // and vertically.
    const shaders::gaussian_params u{
        {static_cast<float>(io.source->desc.width), static_cast<float>(io.source->desc.height)}, d.radius, d.sigma};
    // Unlike downsampling, the blur takes two passes at any ratio. When source and output sizes
    // match, the intermediate has that size too.
    const texture mid = intermediate(d.destination, io.width, io.source->desc.height);
    if (!mid)
        return;
    render_pass_backend(this, pass(mid, gaussian_horiz_shader, d.source, &u, sizeof u, io.width, io.source->desc.height,
                                   d.own_command_buffer, d.label));
    render_pass_backend(this, pass(d.destination, gaussian_vert_shader, mid, &u, sizeof u, io.width, io.height,
                                   d.own_command_buffer, d.label));
    resource_system::ptr->enqueue_release(mid);
}

} // namespace orvo::system
