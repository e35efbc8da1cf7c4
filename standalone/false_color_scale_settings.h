// What the caller hands the scale widget each frame: where the scale sits, which outputs it draws
// (an ImGui draw list, decoration textures, an RGBA buffer) and the mapping it shows. A plain record
// read by the widget only; main thread, like the widget itself.
#pragma once

#include <cstdint>

#include <glm/vec2.hpp>

#include "orvo/system/handles.h"

struct ImDrawList;

namespace hyc {

struct false_color_scale_settings {
    glm::vec2 position{0.0f, 0.0f};              // top-left of the scale's area (screen, or unscaled buffer pixels)
    glm::vec2 size{0.0f, 0.0f};                  // either component <= 0 disables the widget
    ImDrawList* draw_list = nullptr;             // null: no on-screen output and no interaction
    bool interactive = true;                     // handles drawn and mouse handled (needs draw_list)
    orvo::system::texture mapping_texture;       // the 1 x 1024 mapping shown in the on-screen strip
    const void* mapping = nullptr;               // 1024 entries for the buffer's colour bar; null: no bar
    std::uint64_t mapping_size = 0;              // bytes behind `mapping`; informational
    std::int32_t mapping_packed = 0;             // 0: float RGBA entries; else packed R << 24 | G << 16 | B << 8 | A
    bool compact = false;                        // 26 px strip and smaller labels instead of 40 px
    bool draw_to_texture_1x = false;             // decorations into texture_2x, reduced into texture_1x
    bool draw_to_texture = false;                // decorations into texture_2x only
    bool draw_to_buffer = false;                 // burn the whole scale into `buffer`
    orvo::system::texture* texture_1x = nullptr; // caller-owned handles, created or resized by the widget
    orvo::system::texture* texture_2x = nullptr;
    float buffer_scale = 1.0f;
    bool clear_buffer = true;       // zero `buffer` before drawing
    bool place_in_buffer = false;   // true: placed at (position + margins) x buffer_scale
    std::uint8_t* buffer = nullptr; // RGBA8, rows of buffer_width pixels, top row first
    std::uint64_t buffer_size = 0;
    std::uint32_t buffer_width = 0;
    std::uint32_t buffer_height = 0;
    glm::vec2 margins{-1.0f, -1.0f}; // components below 0 take the engine's default margins
};

} // namespace hyc
