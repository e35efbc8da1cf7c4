// The scale's texture output: tick marks, tick labels and a two-pixel border drawn at double size
// into a render target through a geometry pass, optionally reduced to the strip's own size. The
// colour bar stays on screen only.
#include <cmath>

#include "orvo/core/logger.h"
#include "orvo/core/string_utils.h"
#include "orvo/system/builtin_pass_desc.h"
#include "orvo/system/render_pass_desc.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "standalone/false_color.h"
#include "standalone/scale_tick_layout.h"
#include "standalone/scale_ticks.h"

namespace hyc {

namespace sys = orvo::system;

namespace {

constexpr sys::vec4 white{1.0f, 1.0f, 1.0f, 1.0f};

// Both textures share this 8-bit RGBA description and differ only in size.
sys::texture_desc decoration_target(int width, int height) {
    sys::texture_desc d;
    d.type = 0;
    d.render_target = true;
    d.width = width;
    d.height = height;
    d.format = sys::texture::pixel_format::rgba8_unorm;
    d.label = "";
    return d;
}

} // namespace

// Replaces the handle in place, or leaves it as it was when there is no resource system. The
// result is true in every case, so callers test the texture itself afterwards.
bool ensure_texture_size(orvo::system::texture& texture, const orvo::system::texture_desc& desc) {
    if (sys::resource_system* res = sys::resource_system::ptr) {
        texture = res->new_or_update_texture(texture, desc);
    }
    return true;
}

// Collects ticks, labels and border in the `geometry` member, then renders them to the double-size
// texture and, on request, reduces that to the normal size. Clearing comes before any early return
// so that no lines from an earlier call remain.
void false_color::draw_scale_to_texture(const false_color_settings& settings, const false_color_scale_settings& scale) {
    geometry.clear();
    if (!(scale.size.x > 0.0f) || !(scale.size.y > 0.0f)) {
        return;
    }
    const float margin_y = scale.margins.y >= 0.0f ? scale.margins.y : default_margins.y;
    const float inner_height = scale.size.y - 2.0f * margin_y;
    const float sw = scale_width;

    // Ticks and labels relative to the strip's top-left, at twice the size.
    if (font) {
        // Must be set before the layout, which measures labels at the font's current scale.
        // Measuring is done at normal size and the resulting positions are doubled below.
        font->scale = scale.compact ? 0.3f : 0.5f;
        font->spacing = 2.0f;
    }
    layout_scale_ticks(
        *get_scale_values(settings.scale_type), font.get(), sw, inner_height, [&](const scale_tick_mark& m) {
            // The label is printed inside the callback because its text lives only until the
            // formatting ring is claimed again. The font scale is doubled for printing and then
            // restored, or the next label would be measured at twice its size.
            if (font && m.label[0] != '\0') {
                const float s = font->scale;
                font->scale = s * 2.0f;
                font->print(geometry, 2.0f * m.label_pos, m.label, 1.0f);
                font->scale = s;
            }
            // The first and last entries have length 0 and get no lines. For the others, a tick at
            // y = 50 arrives as 49.5 and is drawn at 99.
            if (m.tick_length > 0.0f) {
                const float ty = 2.0f * m.tick_y;
                geometry.add_line({0.0f, ty}, {2.0f * m.tick_length, ty}, white);
                geometry.add_line({2.0f * (sw - m.tick_length - 2.0f), ty}, {2.0f * (sw - 2.0f), ty}, white);
            }
        });

    const int w1 = static_cast<int>(std::trunc(sw));
    const int h1 = static_cast<int>(std::trunc(inner_height));
    if (w1 == 0 || h1 == 0) {
        return;
    }
    // Doubled before truncating, so an inner height of 100.6 gives 201 rows here and 100 in h1.
    const int tw = static_cast<int>(std::trunc(2.0f * sw));
    const int th = static_cast<int>(std::trunc(2.0f * inner_height));
    const float twf = static_cast<float>(tw);
    const float thf = static_cast<float>(th);
    // Two nested rectangles, one pixel apart, form the two-pixel border, which is about one pixel
    // wide after the reduction.
    geometry.add_rect({1.0f, 1.0f}, {twf - 1.0f, thf - 1.0f}, white);
    geometry.add_rect({2.0f, 2.0f}, {twf - 2.0f, thf - 2.0f}, white);

    sys::render_system* rs = sys::render_system::ptr;
    // Margins larger than the strip make the height negative, which the zero test above lets
    // through: size 10 with margins of 6 gives th = -4 and stops here.
    if (rs == nullptr || sys::resource_system::ptr == nullptr || tw <= 0 || th <= 0) {
        return;
    }
    if (scale.texture_2x == nullptr) {
        orvo::core::log()->error("false_color::draw_scale_to_texture: no double-size texture handle ({}x{})", tw, th);
        return;
    }
    ensure_texture_size(*scale.texture_2x, decoration_target(tw, th));
    // Creating or resizing may leave no valid texture, and the pass needs a real destination.
    if (!*scale.texture_2x) {
        return;
    }
    sys::render_pass_geom_desc pass;
    pass.destination = *scale.texture_2x;
    pass.shader = {};
    pass.width = tw;
    pass.height = th;
    pass.viewport = {0.0f, 0.0f, 0.0f, 0.0f};
    pass.load_action = 0;
    pass.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
    pass.blend = true;
    pass.blend_mode = 1;
    pass.label = "";
    rs->render_pass_geometry(pass, geometry);

    // The double-size texture is already complete here, so leaving early still gives the caller a
    // usable result.
    if (!scale.draw_to_texture_1x) {
        return;
    }
    if (scale.texture_1x == nullptr) {
        orvo::core::log()->error("false_color::draw_scale_to_texture: no normal-size texture handle ({}x{})", w1, h1);
        return;
    }
    ensure_texture_size(*scale.texture_1x, decoration_target(w1, h1));
    if (!*scale.texture_1x) {
        return;
    }
    // Reads the double-size texture, so it has to be issued after the geometry pass that fills it.
    sys::convert_pass_desc convert;
    convert.source = *scale.texture_2x;
    convert.destination = *scale.texture_1x;
    convert.width = w1;
    convert.height = h1;
    convert.image_aspect_ratio = {1.0f, 1.0f};
    convert.render_aspect_ratio = {1.0f, 1.0f};
    convert.rotation = 0;
    rs->convert_pass(convert);
}

} // namespace hyc
