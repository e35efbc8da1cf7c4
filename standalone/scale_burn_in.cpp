// The scale's buffer output: colour bar, tick marks, tick labels and border burnt into RGBA8 pixels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "standalone/cpu_geometry_builder.h"
#include "standalone/false_color.h"
#include "standalone/scale_ticks.h"

namespace hyc {

namespace {

constexpr glm::vec4 white{1.0f, 1.0f, 1.0f, 1.0f};

// Converts by truncation, so 0.5 gives 127. The v > 0 test is false for NaN as well as for
// negatives, so both become 0 before the cast.
std::uint8_t channel_byte(float c) {
    const float v = c * 255.0f;
    return v > 0.0f ? static_cast<std::uint8_t>(std::min(v, 255.0f)) : std::uint8_t{0};
}

// Float to int for pixel coordinates; values far outside any buffer are pinned.
int to_coord(float v) {
    // NaN passes through std::clamp unchanged, and converting it to int is undefined.
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<int>(std::clamp(v, -1.0e9f, 1.0e9f));
}

struct buffer_rect {
    float left, top, right, bottom;
};

// Fills the strip row by row from the 1024-entry mapping, one colour per row. The caller has
// checked that out.mapping is set, and `rows` is the number of rows the buffer can hold.
void draw_colour_bar(const scale_buffer_output& out, const buffer_rect& rect, std::uint32_t rows) {
    const int y0 = to_coord(rect.top);
    const int y1 = to_coord(rect.bottom);
    const int x0 = to_coord(rect.left);
    const int x1 = to_coord(rect.right);
    if (y1 - y0 <= 0 || x0 >= x1) {
        return;
    }
    // Steps between the first and last row. With 256 rows from top 0 it is 255: row 0 gives t = 0
    // and entry 1023, row 100 gives t = 401 and entry 622, row 255 gives t = 1023 and entry 0.
    const int denom = y1 - y0 - 1;
    const int first_x = std::max(x0, 0);
    const int last_x = std::min(x1, static_cast<int>(out.buffer_width));
    // Only the loop is clipped to the buffer. The colour is still measured from rect.top, so a bar
    // that is partly outside keeps its gradient.
    for (int y = std::max(y0, 0); y < std::min(y1, static_cast<int>(rows)); ++y) {
        // The top row shows entry 1023, the bottom row entry 0.
        const float tf = denom > 0 ? (static_cast<float>(y) - rect.top) * 1023.0f / static_cast<float>(denom) : 0.0f;
        const int t = to_coord(tf);
        // A fractional rect.top can push t past either end. Top -0.5 and bottom 9.5 give denom 8,
        // and row 8 yields t = 1086, which must not become a negative index; a negative t is
        // pinned to entry 1023.
        const int index = t >= 1024 ? 0 : std::min(1023 - t, 1023);
        std::uint8_t rgba[4];
        if (out.mapping_packed != 0) {
            // A packed entry holds red in its highest byte, so 0x11223344 is written as the bytes
            // 11 22 33 44.
            const std::uint32_t v = static_cast<const std::uint32_t*>(out.mapping)[index];
            rgba[0] = static_cast<std::uint8_t>(v >> 24);
            rgba[1] = static_cast<std::uint8_t>(v >> 16);
            rgba[2] = static_cast<std::uint8_t>(v >> 8);
            rgba[3] = static_cast<std::uint8_t>(v);
        } else {
            const float* e = static_cast<const float*>(out.mapping) + index * 4;
            for (int c = 0; c < 4; ++c) {
                rgba[c] = channel_byte(e[c]);
            }
        }
        std::uint8_t* row = out.buffer + static_cast<std::size_t>(y) * out.buffer_width * 4;
        for (int x = first_x; x < last_x; ++x) {
            std::memcpy(row + static_cast<std::size_t>(x) * 4, rgba, 4);
        }
    }
}

} // namespace

// Draws in a fixed order: clear, colour bar, labels and ticks, then border, so later parts lie
// over earlier ones. The negated size tests also reject NaN.
void false_color::draw_scale_to_buffer(const false_color_settings& settings, const scale_buffer_output& out) {
    if (!(out.size.x > 0.0f) || !(out.size.y > 0.0f) || out.buffer == nullptr || out.buffer_width == 0) {
        return;
    }
    // Rows that really fit into the buffer's bytes.
    std::uint32_t rows = out.buffer_height;
    // A buffer_size of 0 means the byte count is not given, and the height is used as it stands.
    // Otherwise 20000 bytes at width 100 allow 50 rows, whatever buffer_height says.
    if (out.buffer_size != 0) {
        rows = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(rows, out.buffer_size / (static_cast<std::uint64_t>(out.buffer_width) * 4)));
    }
    // Clears by byte count, so bytes after the last full row are zeroed too. With buffer_size 0
    // nothing is cleared.
    if (out.clear_buffer && out.buffer_size != 0) {
        std::memset(out.buffer, 0, out.buffer_size);
    }

    const glm::vec2 m{out.margins.x >= 0.0f ? out.margins.x : default_margins.x,
                      out.margins.y >= 0.0f ? out.margins.y : default_margins.y};
    const float s = out.buffer_scale;
    const float strip = scale_width;
    buffer_rect rect{0.0f, 0.0f, static_cast<float>(out.buffer_width), static_cast<float>(out.buffer_height)};
    float strip_w = static_cast<float>(out.buffer_width);
    if (out.place_in_buffer) {
        rect.left = s * (out.position.x + m.x);
        rect.top = s * (out.position.y + m.y);
        rect.right = rect.left + s * strip;
        rect.bottom = rect.top + out.size.y - 2.0f * s * m.y;
        strip_w = s * strip;
    }

    cpu_geometry_builder builder{out.buffer, out.buffer_width, rows, 4};
    if (out.mapping != nullptr) {
        draw_colour_bar(out, rect, rows);
    }

    // Ticks and labels.
    const scale_tick_table& table = *get_scale_values(settings.scale_type);
    const float font_scale = out.compact ? 0.3f : 0.5f;
    if (font) {
        font->scale = font_scale;
        font->spacing = 2.0f;
    }
    // print_to_buffer takes the pixels as unsigned int, which needs an aligned address. On a
    // misaligned buffer the labels are left out and the rest is still drawn.
    const bool aligned = reinterpret_cast<std::uintptr_t>(out.buffer) % alignof(unsigned int) == 0;
    const std::size_t n = table.size();
    // Tick thickness in rows: 1 below scale 2, then the rounded scale, so 2.5 gives 3. The cap at
    // `rows` keeps a huge scale from causing a near endless loop.
    const int tick_rows = std::min<int>(s < 2.0f ? 1 : to_coord(s + 0.5f), static_cast<int>(rows));
    const float right = rect.left + strip_w;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& [position, label] = table[i];
        const bool labelled = label != nullptr && label[0] != '\0';
        glm::vec2 label_size{0.0f, 0.0f};
        if (font && labelled) {
            // Measured at the size it will be printed, then put back, because the font object is
            // shared and keeps its scale between calls.
            font->scale = font_scale * s;
            font->text_size(label, label_size);
            font->scale = font_scale;
        }
        // The first label is pushed below the top edge and the last is lifted by its own height,
        // so both stay inside the strip. Those between are centred on their tick.
        const float offset = i == 0 ? 4.0f * s : i + 1 == n ? -2.0f * s - label_size.y : -label_size.y / 2.0f;
        // Whole percents only: code value 224 of 255 sits at 87.84 and is drawn at 87, which is 52
        // pixels below the top of a 400-pixel strip.
        const float v = std::trunc(position);
        const float y = (100.0f - v) * (rect.bottom - rect.top) / 100.0f + rect.top;
        if (font && labelled && aligned) {
            font->scale = font_scale * s;
            font->print_to_buffer({rect.left + strip_w / 2.0f - label_size.x / 2.0f, y + offset}, label, 1.0f,
                                  reinterpret_cast<unsigned int*>(out.buffer), static_cast<int>(out.buffer_width),
                                  static_cast<int>(rows));
            font->scale = font_scale;
        }
        if (i == 0 || i + 1 == n) {
            continue;
        }
        const float length = s * (labelled ? 5.0f : 3.0f);
        for (int k = 0; k < tick_rows; ++k) {
            const float ty = y + static_cast<float>(k);
            builder.add_line({rect.left, ty}, {rect.left + length, ty}, white);
            builder.add_line({right - 2.0f - length, ty}, {right - 2.0f, ty}, white);
        }
    }

    // Border.
    const float inner_height = out.size.y - 2.0f * m.y;
    if (to_coord(strip) != 0 && to_coord(inner_height) != 0) {
        // Border thickness: 2 pixels below scale 2, then the rounded scale. Each pass draws a
        // rectangle one pixel further in.
        const int depth =
            std::min(s >= 2.0f ? to_coord(s + 0.5f) : 2, static_cast<int>(std::max(out.buffer_width, rows)));
        for (int k = 0; k < depth; ++k) {
            const float d = static_cast<float>(k + 1);
            builder.add_rect({rect.left + d, rect.top + d}, {rect.right - d, rect.bottom - d}, white);
        }
    }
}

} // namespace hyc
