// Enumerations that describe a video signal, with their fixed text forms and display texts.
// Every function is free of side effects and may be called from any thread. `_to_str` and `_desc`
// return static texts; `_from_str` compares exactly (case-sensitive) and leaves `out` unchanged when
// no text form matches.
#pragma once

#include <cstdint>

namespace orvo::network {

enum class signal_eotf : std::int32_t {
    Bt709 = 0,
    Gamma22 = 1,
    Gamma28 = 2,
    Linear = 3,
    Log = 4,
    sRgb = 5,
    Bt2020 = 6,
    St2084 = 7,
    Hlg = 8,
    Unknown = 9,
};

enum class signal_range : std::int32_t {
    full = 0,
    video = 1,
};

// The value is the number of bits.
enum class bit_depth : std::int32_t {
    depth_none = 0,
    depth_8bit = 8,
    depth_10bit = 10,
    depth_12bit = 12,
    depth_16bit = 16,
    depth_32bit = 32,
};

// Bits of `image_header::flags`.
enum class frame_flags : std::int32_t {
    none = 0,
    flip_y = 0x0001,
    do_not_sync = 0x0002,
    flip_rgb = 0x0004,
    flip_rgba = 0x0008,
    downsampled = 0x0010,
    sdi_signal = 0x0020,
    interlaced_tt = 0x0040,
    interlaced_bt = 0x0080,
    watchdog = 0x0100, // keep-alive repeat of an earlier frame
    rotate_90_cw = 0x0200,
    rotate_90_ccw = 0x0400,
    stereo_sbs = 0x0800,
    stereo_left = 0x1000,
    stereo_right = 0x2000,
    recording_triggered = 0x4000,
};

// YCbCr matrix; the colour layer's YCbCr conversions take it as their matrix selector.
enum class color_space : std::int32_t {
    unknown = -1,
    ccir601 = 0,
    rec709 = 1,
    rec2020 = 2,
};

// Layout of the pixel bytes that follow a frame header; sizes in image_header::get_surface_size.
enum class pixel_format : std::int32_t {
    Unknown = 0,
    RGB8U = 1,
    BGR8U = 2,
    BGRA_2_10_10_10 = 3,
    RGBA_10_10_10_2 = 4,
    V210 = 5,
    UYVY = 6,
    BGRA_32F = 7,
    R12B = 8,
    NV12 = 9,
    P216 = 10,
    YUV444P = 11,
    YUV420P = 12,
    YUV420P10LE = 13,
    YUV422P = 14,
    YUV422P10LE = 15,
    YUY2 = 16,
    RGBA16 = 17,
    RGBA32 = 18,
    P010 = 19,
    YUV444 = 20,
    AJA_RGB12P = 21,
};

// Colour primaries; 3 is not a value.
enum class primaries : std::int32_t {
    unknown = -1,
    ccir601 = 0,
    rec709 = 1,
    rec2020 = 2,
    p3_dci = 4,
    p3_d60 = 5,
    p3_d65 = 6,
    aces_cc = 7,
    aces_cct = 8,
    davinci_wg = 9,
};

enum class fps : std::int32_t {
    fps_none = 0,
    fps_23_98 = 1,
    fps_24 = 2,
    fps_25 = 3,
    fps_29_97 = 4,
    fps_30 = 5,
    fps_50 = 6,
    fps_59_94 = 7,
    fps_60 = 8,
    fps_override = 9,
    fps_max = 10,
};

bool signal_eotf_is_valid(signal_eotf value);
const char* signal_eotf_to_str(signal_eotf value);
bool signal_eotf_from_str(const char* text, signal_eotf& out);
const char* signal_eotf_desc(signal_eotf value);

bool signal_range_is_valid(signal_range value);
const char* signal_range_to_str(signal_range value);
bool signal_range_from_str(const char* text, signal_range& out);

bool bit_depth_is_valid(bit_depth value);
const char* bit_depth_to_str(bit_depth value);
bool bit_depth_from_str(const char* text, bit_depth& out);
const char* bit_depth_desc(bit_depth value);

// Valid and named: 0 and each single flag; a combination of flags is neither.
bool frame_flags_is_valid(frame_flags value);
const char* frame_flags_to_str(frame_flags value);
bool frame_flags_from_str(const char* text, frame_flags& out);

bool color_space_is_valid(color_space value);
const char* color_space_to_str(color_space value);
bool color_space_from_str(const char* text, color_space& out);
const char* color_space_desc(color_space value);

bool pixel_format_is_valid(pixel_format value);
const char* pixel_format_to_str(pixel_format value);
bool pixel_format_from_str(const char* text, pixel_format& out);
const char* pixel_format_desc(pixel_format value);

bool primaries_is_valid(primaries value);
const char* primaries_to_str(primaries value);
bool primaries_from_str(const char* text, primaries& out);
const char* primaries_desc(primaries value);

bool fps_is_valid(fps value);
const char* fps_to_str(fps value);
bool fps_from_str(const char* text, fps& out);
const char* fps_desc(fps value);

// A pair of matrix and range, with the six common combinations.
struct signal_info {
    color_space space = color_space::ccir601;
    signal_range range = signal_range::full;

    static const signal_info rec709_full;
    static const signal_info rec709_video;
    static const signal_info ccir601_full;
    static const signal_info ccir601_video;
    static const signal_info rec2020_full;
    static const signal_info rec2020_video;
};

inline constexpr signal_info signal_info::rec709_full{color_space::rec709, signal_range::full};
inline constexpr signal_info signal_info::rec709_video{color_space::rec709, signal_range::video};
inline constexpr signal_info signal_info::ccir601_full{color_space::ccir601, signal_range::full};
inline constexpr signal_info signal_info::ccir601_video{color_space::ccir601, signal_range::video};
inline constexpr signal_info signal_info::rec2020_full{color_space::rec2020, signal_range::full};
inline constexpr signal_info signal_info::rec2020_video{color_space::rec2020, signal_range::video};

} // namespace orvo::network
