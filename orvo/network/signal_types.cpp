/*
 * Converts the signal description enumerations to and from text and tells whether a raw value is a
 * known one. Each enumeration has one constant table, and its public functions pass that table
 * through rows() to shared templates that scan it from the top. A value is therefore known exactly
 * when it has a row, and adding an enumerator means adding its row here. The tables are
 * compile-time constants and nothing here is mutable, so no initialization order or lock is
 * involved.
 */
#include "orvo/network/signal_types.h"

#include <cstring>
#include <span>

namespace orvo::network {

namespace {

// One row of an enumeration's table: its value, its text form and its display text (null where the
// enumeration has none for that value).
template <typename E>
struct entry {
    E value;
    // Must not be null: from_str hands it to strcmp unchecked. It is also the key for parsing, so
    // it has to be unique within its table; with a duplicate the first row would win.
    const char* text;
    const char* desc;
};

// Returns a pointer into the table, which has static storage, so it stays valid for the whole run;
// null means that no row has this value. The comparison is for exact equality, and row order
// matters only if two rows share a value.
template <typename E>
const entry<E>* find(std::span<const entry<E>> table, E value) {
    for (const auto& e : table)
        if (e.value == value)
            return &e;
    return nullptr;
}

template <typename E>
bool is_valid(std::span<const entry<E>> table, E value) {
    return find(table, value) != nullptr;
}

// An unlisted value gives an empty string, never null, so the result can be used as a C string
// unchecked. No row has an empty text, so from_str rejects that result instead of turning it into
// some value.
template <typename E>
const char* to_str(std::span<const entry<E>> table, E value) {
    const auto* e = find(table, value);
    return e ? e->text : "";
}

template <typename E>
const char* desc(std::span<const entry<E>> table, E value) {
    const auto* e = find(table, value);
    // Two cases end in "Unknown": the value has no row, or its row has a null display text.
    return e && e->desc ? e->desc : "Unknown";
}

// Matches the text column only, case included: for signal_eotf "Bt709" is found, while the display
// form "BT709" is not. On failure, null text included, `out` keeps what the caller had in it, so a
// default set beforehand survives.
template <typename E>
bool from_str(std::span<const entry<E>> table, const char* text, E& out) {
    if (!text)
        return false;
    for (const auto& e : table)
        if (std::strcmp(e.text, text) == 0) {
            out = e.value;
            return true;
        }
    return false;
}

using eotf = signal_eotf;
constexpr entry<eotf> eotf_table[] = {
    {eotf::Bt709, "Bt709", "BT709"},
    {eotf::Gamma22, "Gamma22", "Gamma 2.2"},
    {eotf::Gamma28, "Gamma28", "Gamma 2.8"},
    {eotf::Linear, "Linear", "Linear"},
    {eotf::Log, "Log", "Log"},
    {eotf::sRgb, "sRgb", "sRGB"},
    {eotf::Bt2020, "Bt2020", "BT2020"},
    {eotf::St2084, "St2084", "PQ (ST2084)"},
    {eotf::Hlg, "Hlg", "HLG"},
    {eotf::Unknown, "Unknown", nullptr},
};

constexpr entry<signal_range> range_table[] = {
    {signal_range::full, "full", nullptr},
    {signal_range::video, "video", nullptr},
};

using depth = bit_depth;
// The text form carries the prefix and the display form does not: "depth_8bit" parses, "8bit" does
// not.
constexpr entry<depth> depth_table[] = {
    {depth::depth_none, "depth_none", "none"},    {depth::depth_8bit, "depth_8bit", "8bit"},
    {depth::depth_10bit, "depth_10bit", "10bit"}, {depth::depth_12bit, "depth_12bit", "12bit"},
    {depth::depth_16bit, "depth_16bit", "16bit"}, {depth::depth_32bit, "depth_32bit", "32bit"},
};

using ff = frame_flags;
// Rows are matched as whole values, not bit by bit. A value that equals no single row, such as a
// combination without a row of its own, is invalid and has an empty text.
constexpr entry<ff> flags_table[] = {
    {ff::none, "none", nullptr},
    {ff::flip_y, "flip_y", nullptr},
    {ff::do_not_sync, "do_not_sync", nullptr},
    {ff::flip_rgb, "flip_rgb", nullptr},
    {ff::flip_rgba, "flip_rgba", nullptr},
    {ff::downsampled, "downsampled", nullptr},
    {ff::sdi_signal, "sdi_signal", nullptr},
    {ff::interlaced_tt, "interlaced_tt", nullptr},
    {ff::interlaced_bt, "interlaced_bt", nullptr},
    {ff::watchdog, "watchdog", nullptr},
    {ff::rotate_90_cw, "rotate_90_cw", nullptr},
    {ff::rotate_90_ccw, "rotate_90_ccw", nullptr},
    {ff::stereo_sbs, "stereo_sbs", nullptr},
    {ff::stereo_left, "stereo_left", nullptr},
    {ff::stereo_right, "stereo_right", nullptr},
    {ff::recording_triggered, "recording_triggered", nullptr},
};

using cs = color_space;
constexpr entry<cs> space_table[] = {
    {cs::unknown, "unknown", nullptr},
    {cs::ccir601, "ccir601", "CCIR.601"},
    {cs::rec709, "rec709", "REC.709"},
    {cs::rec2020, "rec2020", "REC.2020"},
};

using pf = pixel_format;
// Display texts repeat here: RGB8U and BGR8U both show "RGB 8bit", and the two 10bit RGB layouts
// share one as well. A format can be recovered from its text form, not from its display text.
constexpr entry<pf> format_table[] = {
    {pf::Unknown, "Unknown", "Unknown"},
    {pf::RGB8U, "RGB8U", "RGB 8bit"},
    {pf::BGR8U, "BGR8U", "RGB 8bit"},
    {pf::BGRA_2_10_10_10, "BGRA_2_10_10_10", "RGB 4:4:4 10bit"},
    {pf::RGBA_10_10_10_2, "RGBA_10_10_10_2", "RGB 4:4:4 10bit"},
    {pf::V210, "V210", "YCbCr 4:2:2 10bit V210"},
    {pf::UYVY, "UYVY", "YCbCr 4:2:2 8bit UYVY"},
    {pf::BGRA_32F, "BGRA_32F", "RGB 4:4:4 32bit"},
    {pf::R12B, "R12B", "RGB 4:4:4 12bit"},
    {pf::NV12, "NV12", "YCbCr 4:2:2 8bit NV12"},
    {pf::P216, "P216", "YCbCr 4:2:2 16bit P216"},
    {pf::YUV444P, "YUV444P", "YCbCr 4:4:4 8bit Planar"},
    {pf::YUV420P, "YUV420P", "YCbCr 4:2:0 8bit Planar"},
    {pf::YUV420P10LE, "YUV420P10LE", "YCbCr 4:2:0 10bit Planar LE"},
    {pf::YUV422P, "YUV422P", "YCbCr 4:2:2 8bit Planar"},
    {pf::YUV422P10LE, "YUV422P10LE", "YCbCr 4:2:2 10bit Planar LE"},
    {pf::YUY2, "YUY2", "YCbCr 4:2:2 8bit YUY2"},
    {pf::RGBA16, "RGBA16", "RGBA 4:4:4 16bit"},
    {pf::RGBA32, "RGBA32", "RGBA 4:4:4 32bit float"},
    {pf::P010, "P010", "YCbCr 4:2:0 10bit P010"},
    {pf::YUV444, "YUV444", "YCbCr 4:4:4 Interleaved"},
    {pf::AJA_RGB12P, "AJA_RGB12P", "AJA RGB 4:4:4 12bit Packed"},
};

using pr = primaries;
constexpr entry<pr> primaries_table[] = {
    {pr::unknown, "unknown", "Unknown"},   {pr::ccir601, "ccir601", "CCIR.601"},
    {pr::rec709, "rec709", "REC.709"},     {pr::rec2020, "rec2020", "REC.2020"},
    {pr::p3_dci, "p3_dci", "P3 DCI"},      {pr::p3_d60, "p3_d60", "P3 D60"},
    {pr::p3_d65, "p3_d65", "P3 D65"},      {pr::aces_cc, "aces_cc", "ACEScc"},
    {pr::aces_cct, "aces_cct", "ACEScct"}, {pr::davinci_wg, "davinci_wg", "DaVinci WG"},
};

// Not every display text is a frame rate: fps_override and fps_max show words, and fps_none shows
// "0". All three have rows, so fps_is_valid accepts them.
constexpr entry<fps> fps_table[] = {
    {fps::fps_none, "fps_none", "0"},       {fps::fps_23_98, "fps_23_98", "23.98"},
    {fps::fps_24, "fps_24", "24"},          {fps::fps_25, "fps_25", "25"},
    {fps::fps_29_97, "fps_29_97", "29.97"}, {fps::fps_30, "fps_30", "30"},
    {fps::fps_50, "fps_50", "50"},          {fps::fps_59_94, "fps_59_94", "59.94"},
    {fps::fps_60, "fps_60", "60"},          {fps::fps_override, "fps_override", "override"},
    {fps::fps_max, "fps_max", "max"},
};

// Template deduction does not look through the conversion from array to span, so the templates
// above could not deduce E from a bare table. This builds the span explicitly and takes the row
// count from the array type, so a new row needs no count updated.
template <typename E, std::size_t N>
constexpr std::span<const entry<E>> rows(const entry<E> (&table)[N]) {
    return {table, N};
}

} // namespace

// Also true for signal_eotf::Unknown, which has a row: valid means listed, not that the curve is
// known.
bool signal_eotf_is_valid(signal_eotf v) { return is_valid(rows(eotf_table), v); }
const char* signal_eotf_to_str(signal_eotf v) { return to_str(rows(eotf_table), v); }
bool signal_eotf_from_str(const char* t, signal_eotf& out) { return from_str(rows(eotf_table), t, out); }
// The value 9 has no display row of its own: desc() answers "Unknown" for it.
const char* signal_eotf_desc(signal_eotf v) { return desc(rows(eotf_table), v); }

bool signal_range_is_valid(signal_range v) { return is_valid(rows(range_table), v); }
const char* signal_range_to_str(signal_range v) { return to_str(rows(range_table), v); }
bool signal_range_from_str(const char* t, signal_range& out) { return from_str(rows(range_table), t, out); }

bool bit_depth_is_valid(bit_depth v) { return is_valid(rows(depth_table), v); }
const char* bit_depth_to_str(bit_depth v) { return to_str(rows(depth_table), v); }
bool bit_depth_from_str(const char* t, bit_depth& out) { return from_str(rows(depth_table), t, out); }
const char* bit_depth_desc(bit_depth v) { return desc(rows(depth_table), v); }

// No display function goes with the flags or with signal_range; their tables hold null in that
// column throughout.
bool frame_flags_is_valid(frame_flags v) { return is_valid(rows(flags_table), v); }
const char* frame_flags_to_str(frame_flags v) { return to_str(rows(flags_table), v); }
bool frame_flags_from_str(const char* t, frame_flags& out) { return from_str(rows(flags_table), t, out); }

bool color_space_is_valid(color_space v) { return is_valid(rows(space_table), v); }
const char* color_space_to_str(color_space v) { return to_str(rows(space_table), v); }
bool color_space_from_str(const char* t, color_space& out) { return from_str(rows(space_table), t, out); }
// color_space::unknown has a null display text and reaches "Unknown" through the fallback, while
// primaries::unknown gets the same word from its row.
const char* color_space_desc(color_space v) { return desc(rows(space_table), v); }

bool pixel_format_is_valid(pixel_format v) { return is_valid(rows(format_table), v); }
const char* pixel_format_to_str(pixel_format v) { return to_str(rows(format_table), v); }
bool pixel_format_from_str(const char* t, pixel_format& out) { return from_str(rows(format_table), t, out); }
const char* pixel_format_desc(pixel_format v) { return desc(rows(format_table), v); }

bool primaries_is_valid(primaries v) { return is_valid(rows(primaries_table), v); }
const char* primaries_to_str(primaries v) { return to_str(rows(primaries_table), v); }
bool primaries_from_str(const char* t, primaries& out) { return from_str(rows(primaries_table), t, out); }
const char* primaries_desc(primaries v) { return desc(rows(primaries_table), v); }

bool fps_is_valid(fps v) { return is_valid(rows(fps_table), v); }
const char* fps_to_str(fps v) { return to_str(rows(fps_table), v); }
bool fps_from_str(const char* t, fps& out) { return from_str(rows(fps_table), t, out); }
const char* fps_desc(fps v) { return desc(rows(fps_table), v); }

} // namespace orvo::network
