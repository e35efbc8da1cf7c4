// The render system's built-in shaders and passes: convert, LUT, read-back and mipmaps, and the
// geometry pass's hand-over to the back end. Main thread only.
#include <cstring>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/geometry_builder.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "shaders/builtin_passes.h"

namespace orvo::system {
namespace {

// One row of the shader table. The pointer to member names the render_system field that receives
// the handle, which lets a single loop in create_builtin_shaders fill them all.
struct builtin_shader {
    shader render_system::*member;
    const char* name;
    const shaders::sg_shader_desc* (*program)();
};

// Creation order of init.
constexpr builtin_shader builtin_shaders[] = {
    {&render_system::lut_shader, "3D LUT shader", shaders::lut_pass_program_shader_desc},
    {&render_system::lut_1d_shader, "1D LUT shader", shaders::lut_1d_pass_program_shader_desc},
    {&render_system::lut_tetra_shader, "3D LUT shader (tetrahedral)", shaders::lut_pass_tetra_program_shader_desc},
    {&render_system::convert_shader, "Convert pass shader", shaders::convert_pass_program_shader_desc},
    {&render_system::downsample_shader, "Downsample pass shader", shaders::downsample_pass_program_shader_desc},
    {&render_system::lanczos_vert_shader, "Lanczos pass vert shader", shaders::lanczos_vert_program_shader_desc},
    {&render_system::lanczos_horiz_shader, "Lanczos pass shader", shaders::lanczos_horiz_program_shader_desc},
    {&render_system::gaussian_vert_shader, "Gaussian pass vert shader",
     shaders::gaussian_blur_vert_program_shader_desc},
    {&render_system::gaussian_horiz_shader, "Gaussian pass shader", shaders::gaussian_blur_horiz_program_shader_desc},
    {&render_system::geometry_shader, "Geometry pass shader", shaders::geometry_pass_program_shader_desc},
};

// Turns a null label into empty text, so it can be formatted into log lines and stored in pass
// descriptions.
const char* label_of(const char* label) { return label ? label : ""; }

// The common settings of a built-in full-target pass.
render_pass_desc full_target_pass(texture destination, shader program, texture source, const void* uniforms,
                                  std::uint64_t uniform_size) {
    // Binds the source as the first texture and the uniforms as the first block. The uniforms go
    // in by address and size, so the caller's struct has to stay in scope until
    // render_pass_backend has been called. Size, viewport, load action and label are left for the
    // caller to set.
    render_pass_desc p;
    p.destination = destination;
    p.shader = program;
    p.vertex_source = 0;
    p.primitive = render_pass_desc::triangle_strip;
    p.blend = false;
    p.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
    p.textures[0] = {0, source};
    p.uniforms[0] = {uniforms, uniform_size};
    p.vertex_descriptor = true;
    return p;
}

} // namespace

// The results of new_shader are stored unchecked; convert_pass and render_lut_pass test their
// shader handle before drawing and log an error if it is empty.
void create_builtin_shaders(render_system& r, resource_system& rs) {
    for (const auto& b : builtin_shaders) {
        shader_desc d;
        d.name = b.name;
        d.desc = b.program();
        r.*b.member = rs.new_shader(d);
    }
}

void render_system::render_pass_geometry(const render_pass_geom_desc& d, const geometry_builder& b) {
    if (resource_system::backend_thread_or_refuse("render_system::render_pass_geometry", d.label))
        render_pass_geometry_backend(this, d, b);
}

void render_system::convert_pass(const convert_pass_desc& d) {
    if (!resource_system::backend_thread_or_refuse("render_system::convert_pass", d.label))
        return;
    auto* rs = resource_system::ptr;
    texture_data* src = rs ? rs->get_texture_data(d.source) : nullptr;
    // The shader handle is tested together with both textures, so a pass requested before
    // create_builtin_shaders has run logs an error and draws nothing.
    if (!src || !rs->get_texture_data(d.destination) || !convert_shader) {
        core::log()->error("convert_pass: stale source id={} or destination id={}, or no convert shader (label='{}')",
                           d.source.id, d.destination.id, label_of(d.label));
        return;
    }
    int width = d.width, height = d.height;
    // If either size is 0, both are taken from the source, and any non-zero rotation swaps them: a
    // 1920x1080 source with rotation 1 gives 1080x1920. An explicit size is used as given, so a
    // rotating caller passes it already swapped.
    if (width == 0 || height == 0) {
        width = src->desc.width;
        height = src->desc.height;
        if (d.rotation != 0)
            std::swap(width, height);
    }
    shaders::convert_params u{};
    u.flip_y = d.flip_y ? 1 : 0;
    u.flip_x = d.flip_x ? 1 : 0;
    u.flip_rgb = d.flip_rgb ? 1 : 0;
    u.clamp_rgb = d.clamp_rgb ? 1 : 0;
    u.scale_to_range = d.scale_to_range ? 1 : 0;
    std::memcpy(u.clamp_range, d.clamp_range.data(), sizeof u.clamp_range);
    std::memcpy(u.image_aspect_ratio, d.image_aspect_ratio.data(), sizeof u.image_aspect_ratio);
    std::memcpy(u.render_aspect_ratio, d.render_aspect_ratio.data(), sizeof u.render_aspect_ratio);
    // The two bits are passed on separately: rotation 1 sets only rotate_cw, 2 only rotate_ccw,
    // and 3 sets both.
    u.rotate_cw = (d.rotation & 1u) ? 1 : 0;
    u.rotate_ccw = (d.rotation & 2u) ? 1 : 0;

    // One zero component is enough to switch fitting off. The result also picks the load action
    // below: 0 for a fitted image, which leaves bars around it, and 2 otherwise, as in
    // render_lut_pass.
    const bool fitted = d.image_aspect_ratio[0] != 0.0f && d.image_aspect_ratio[1] != 0.0f &&
                        d.render_aspect_ratio[0] != 0.0f && d.render_aspect_ratio[1] != 0.0f;
    render_pass_desc p = full_target_pass(d.destination, convert_shader, d.source, &u, sizeof u);
    p.width = width;
    p.height = height;
    p.viewport = d.viewport;
    p.load_action = fitted ? 0 : 2;
    p.own_command_buffer = d.own_command_buffer;
    p.label = label_of(d.label);
    render_pass_backend(this, p);
}

void render_system::render_lut_pass(const render_lut_pass_desc& d) {
    if (!resource_system::backend_thread_or_refuse("render_system::render_lut_pass", d.label))
        return;
    auto* rs = resource_system::ptr;
    if (!rs)
        return;
    texture lut_texture = d.lut_texture;
    int bypass = 0;
    // A LUT handle overrides d.lut_texture. While it is not ready, the empty texture is bound and
    // bypass is set, so the pass still draws and the destination is still written.
    if (d.lut) {
        if (rs->lut_ready(d.lut)) {
            lut_texture = rs->get_lut_texture(d.lut);
        } else {
            lut_texture = empty_lut_texture;
            bypass = 1;
        }
    }
    // Checked after the substitution above, so the error names the LUT texture that would really
    // have been bound.
    texture_data* lt = rs->get_texture_data(lut_texture);
    if (!lt || !rs->get_texture_data(d.source) || !rs->get_texture_data(d.destination)) {
        core::log()->error("render_lut_pass: stale LUT texture id={}, source id={} or destination id={} (label='{}')",
                           lut_texture.id, d.source.id, d.destination.id, label_of(d.label));
        return;
    }
    // Both blocks live outside the branches because the pass description holds the address of the
    // chosen one until render_pass_backend is called.
    shaders::lut_tetra_params tetra{};
    shaders::lut_params plain{};
    render_pass_desc p;
    // The filter is tested before the type. A minification filter of 0 selects the tetrahedral
    // shader, which also needs the LUT's edge length, taken from the depth: a texture of depth 33
    // gives lut_size 33. For other filters, type 1 selects the 3D shader and the rest the 1D one.
    if (lt->desc.min_filter == 0) {
        tetra.lut_size = lt->desc.depth;
        tetra.bypass = bypass;
        p = full_target_pass(d.destination, lut_tetra_shader, d.source, &tetra, sizeof tetra);
    } else {
        plain.bypass = bypass;
        p = full_target_pass(d.destination, lt->desc.type == 1 ? lut_shader : lut_1d_shader, d.source, &plain,
                             sizeof plain);
    }
    if (!p.shader) {
        core::log()->error("render_lut_pass: LUT shader missing (label='{}')", label_of(d.label));
        return;
    }
    // The LUT joins the source as the second texture; full_target_pass has already filled the
    // first.
    p.textures[1] = {1, lut_texture};
    p.width = d.width;
    p.height = d.height;
    p.viewport = d.viewport;
    p.load_action = 2;
    p.label = label_of(d.label);
    render_pass_backend(this, p);
}

// The slot is looked up before the thread check only so that a refusal can report the texture's
// label. On a refusal or a stale handle, done is dropped without being called.
void render_system::download_texture_data(texture t, range dst, std::function<void(range)> done) {
    auto* rs = resource_system::ptr;
    texture_data* slot = rs ? rs->get_texture_data(t) : nullptr;
    if (!resource_system::backend_thread_or_refuse("render_system::download_texture_data",
                                                   slot ? slot->desc.label : nullptr))
        return;
    if (!slot) {
        core::log()->error("download_texture_data: stale texture id={}", t.id);
        return;
    }
    download_texture_data_backend(this, slot, dst, std::move(done));
}

// A stale handle is ignored without a log line. The work goes into the render system's current
// command buffer.
void render_system::generate_mipmap(texture t) {
    auto* rs = resource_system::ptr;
    texture_data* slot = rs ? rs->get_texture_data(t) : nullptr;
    if (slot && resource_system::backend_thread_or_refuse("render_system::generate_mipmap", slot->desc.label))
        generate_mipmap_backend(slot, command_buffer);
}

} // namespace orvo::system
