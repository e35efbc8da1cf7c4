// Where the ticks and labels of a scale strip go, shared by the on-screen scale and its texture
// output. Main thread (the label text lives in the formatting ring until the next claims).
#pragma once

#include <cmath>
#include <cstddef>

#include <glm/vec2.hpp>

#include "orvo/core/string_utils.h"
#include "standalone/bitmap_font.h"
#include "standalone/scale_ticks.h"

namespace hyc {

// One entry of a tick table laid out on a strip, relative to the strip's top-left corner.
struct scale_tick_mark {
    const char* label = "";   // "" for an unlabelled tick
    glm::vec2 label_pos{};    // top-left of the label, centred across the strip
    float tick_y = 0.0f;      // y of the tick lines
    float tick_length = 0.0f; // 0 for the first and last entries, which draw no tick lines
};

// Calls emit(const scale_tick_mark&) for each entry of `ticks` on a strip of width x height, top of
// the scale first. Labels are measured with `font` at its current scale (a null font measures 0).
template <class Emit>
void layout_scale_ticks(const scale_tick_table& ticks, const CustomFontLoader* font, float width, float height,
                        Emit&& emit) {
    const std::size_t n = ticks.size();
    for (std::size_t i = 0; i < n; ++i) {
        scale_tick_mark m;
        m.label = orvo::core::string_utils::string_format_to("{}", ticks[i].second);
        glm::vec2 ls{0.0f, 0.0f};
        if (font)
            font->text_size(m.label, ls);
        const float offset = i == 0 ? 4.0f : (i + 1 == n ? -2.0f - ls.y : -ls.y / 2.0f);
        const float y = (100.0f - std::trunc(ticks[i].first)) * height / 100.0f;
        m.label_pos = {width / 2.0f - ls.x / 2.0f, y + offset};
        m.tick_y = y - 0.5f;
        if (i > 0 && i + 1 < n)
            m.tick_length = ticks[i].second[0] != '\0' ? 5.0f : 3.0f;
        emit(m);
    }
}

} // namespace hyc
