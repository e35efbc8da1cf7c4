// Plain records of the false-colour engine: one scale handle, the mapping settings and the scale
// labelling. No behaviour beyond the white-level lookup; safe to copy on any thread.
#pragma once

#include <cstdint>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace hyc {

// Labelling of the scale's ticks and handle values.
enum scale_type : std::int32_t {
    scale_ire = 0,   // per cent of the scale
    scale_8bit = 1,  // 0..255
    scale_10bit = 2, // 0..1023
    scale_mv = 3,    // 700 mV at 100 per cent
    scale_pq = 4,    // nits of the PQ code value
    scale_hlg = 5,   // display nits of the HLG signal
};
inline constexpr int scale_type_count = 6;

// One handle on the 0..100 scale (in HDR mode the PQ code value x 100).
struct indicator_data {
    float pos = 0.0f;
    bool locked = false; // cannot be dragged or deleted; exempt from the HDR clamp
    bool dragging = false;
    glm::vec2 last_mouse_pos{0.0f, 0.0f}; // previous drag step; (0, 0) when not dragging
    glm::vec4 rgba{0.0f, 0.0f, 0.0f, 1.0f};
    bool grayscale_up = false;   // the range above shows the picture's grey
    bool grayscale_down = false; // the range below shows the picture's grey
    bool sharp_up = false;       // the range above is a solid band of this colour
    bool sharp_down = false;     // the range below is a solid band of this colour
    bool to_delete = false;      // removed by the next mapping build
    std::int32_t ind_id = -1;    // -1 ordinary, 0 follows the white level, 1 the mastering level
};

struct false_color_settings {
    float mastering_level = 1000.0f;  // nits, HDR mode; 1000..10000 in the panel
    std::int32_t white_level_idx = 1; // 0: 100 nits, 1: 203 nits, else 300 nits
    float opacity = 1.0f;             // 0..1
    std::int32_t mode = 0;            // 0 luminosity, 1 HDR, 2 saturation, 3 saturation (2), 4 hue
    std::int32_t blur = 0;            // box-blur radius in table entries
    bool use_custom_range = false;
    glm::vec4 custom_min_rgba{0.0f, 0.0f, 1.0f, 1.0f};
    glm::vec4 custom_max_rgba{1.0f, 0.8f, 0.2f, 1.0f};
    float custom_min = 40.0f; // per cent
    float custom_max = 70.0f; // per cent
    ::hyc::scale_type scale_type = scale_ire;
};

inline constexpr std::int32_t mode_hdr = 1;
inline constexpr std::int32_t mode_count = 5; // valid modes are 0 .. mode_count - 1

// Reference white of HDR mode in nits; every index but 0 and 1 means 300.
constexpr float white_level_nits(std::int32_t white_level_idx) {
    return white_level_idx == 0 ? 100.0f : white_level_idx == 1 ? 203.0f : 300.0f;
}

} // namespace hyc
