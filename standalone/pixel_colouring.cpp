/*
 * Colours one pixel on the CPU: its measure selects an entry of the built table, the entry is
 * combined with the input at the set opacity, and an overlay pixel covering the same spot then
 * replaces the result.
 */
#include "orvo/core/debug_assert.h"
#include "orvo/core/logger.h"
#include "standalone/false_color.h"
#include "standalone/pixel_measure.h"

namespace hyc {

void false_color::process_pixel(const false_color_settings& settings, const false_color_pixel_settings& pixel) const {
    DEBUG_ASSERT(pixel.input != nullptr && pixel.output != nullptr && pixel.mapping != nullptr, orvo::core::OrvoModule,
                 "process_pixel needs input, output and a built table");
    if (pixel.input == nullptr || pixel.output == nullptr || pixel.mapping == nullptr) {
        return;
    }
    const float* in = pixel.input;
    // An entry is four floats wide, so index 3 starts at float 12.
    const int index = pixel_mapping_index(settings.mode, in[0], in[1], in[2]);
    const coloured_pixel c = colour_pixel(pixel.mapping + index * 4, settings.opacity, in[0], in[1], in[2]);
    // The input is not read past this point, so output may be the same buffer.
    float* out = pixel.output;
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    if (pixel.channels >= 4) {
        out[3] = c.a;
    }
    if (pixel.overlay == nullptr || pixel.overlay_width <= 0 || pixel.overlay_height <= 0) {
        return;
    }
    const long ox = static_cast<long>(pixel.x) - pixel.overlay_x;
    const long oy = static_cast<long>(pixel.y) - pixel.overlay_y;
    if (ox < 0 || oy < 0 || ox >= pixel.overlay_width || oy >= pixel.overlay_height) {
        return;
    }
    // With overlay_width 8, column 2 of row 1 starts at byte (8 + 2) * 4 = 40.
    const std::uint8_t* o = pixel.overlay + (static_cast<std::size_t>(oy) * pixel.overlay_width + ox) * 4;
    out[0] = o[0] / 255.0f;
    out[1] = o[1] / 255.0f;
    out[2] = o[2] / 255.0f;
    if (pixel.channels >= 4) {
        out[3] = 1.0f;
    }
}

} // namespace hyc
