// CPU colouring of whole frames: every pixel through the mapping table, then the scale burnt in.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvo/core/logger.h"
#include "standalone/false_color.h"
#include "standalone/parallel_rows.h"
#include "standalone/pixel_index8.h"
#include "standalone/pixel_measure.h"

namespace hyc {

namespace {

// Goes to the scale as its buffer scale and also sizes the band burn_in_converted copies, so both
// follow one value.
constexpr float burn_in_scale = 2.0f;

// Converts one stored sample: read and write go to and from the 0..1 floats of the colouring,
// from_byte and to_byte to and from the 8-bit copy the scale is burnt into.
template <typename T>
struct sample_traits;

template <>
struct sample_traits<std::uint8_t> {
    static float read(std::uint8_t v) { return static_cast<float>(v) / 255.0f; }
    // Truncates instead of rounding, so 0.5 gives 127.5 and then 127. NaN fails the comparison and
    // becomes 0. The SSE2 path in mixed_colour has to keep the same truncation and clamping.
    static std::uint8_t write(float v) {
        const float x = v * 255.0f;
        return x > 0.0f ? static_cast<std::uint8_t>(std::min(x, 255.0f)) : std::uint8_t{0};
    }
    static std::uint8_t from_byte(std::uint8_t b) { return b; }
    static std::uint8_t to_byte(std::uint8_t v) { return v; }
};

template <>
struct sample_traits<std::uint16_t> {
    static float read(std::uint16_t v) { return static_cast<float>(v) / 65535.0f; }
    static std::uint16_t write(float v) {
        const float x = v * 65535.0f;
        return x > 0.0f ? static_cast<std::uint16_t>(std::min(x, 65535.0f)) : std::uint16_t{0};
    }
    // 257 is 65535 / 255, so 255 becomes 65535 exactly and to_byte gives back the byte that
    // from_byte was given.
    static std::uint16_t from_byte(std::uint8_t b) { return static_cast<std::uint16_t>(b * 257); }
    static std::uint8_t to_byte(std::uint16_t v) { return static_cast<std::uint8_t>(v / 257); }
};

// Floats pass through read and write unclamped, so colours outside 0..1 survive the colouring.
// Only to_byte clamps them, for the burn-in copy.
template <>
struct sample_traits<float> {
    static float read(float v) { return v; }
    static float write(float v) { return v; }
    static float from_byte(std::uint8_t b) { return static_cast<float>(b) / 255.0f; }
    static std::uint8_t to_byte(float v) { return sample_traits<std::uint8_t>::write(v); }
};

// The general path, which measures and mixes each pixel in float. All three inputs are read before
// the first output is written, so `src` and `dst` may be the same buffer.
template <typename T>
void colour_pixels(const false_color_settings& settings, const float* table, const T* src, T* dst, std::size_t pixels,
                   int channels) {
    using tr = sample_traits<T>;
    const float o = settings.opacity;
    const auto ch = static_cast<std::size_t>(channels);
    for (std::size_t p = 0; p < pixels; ++p) {
        const T* in = src + p * ch;
        T* out = dst + p * ch;
        const float r = tr::read(in[0]);
        const float g = tr::read(in[1]);
        const float b = tr::read(in[2]);
        const int index = pixel_mapping_index(settings.mode, r, g, b);
        const coloured_pixel c = colour_pixel(table + index * 4, o, r, g, b);
        out[0] = tr::write(c.r);
        out[1] = tr::write(c.g);
        out[2] = tr::write(c.b);
        // The source's fourth channel is not read. The output alpha is the entry's alpha mixed
        // with 1: an entry alpha of 0.5 at opacity 0.5 gives 0.25 + 0.5 = 0.75.
        if (channels >= 4) {
            out[3] = tr::write(c.a);
        }
    }
}

// The entry's share and the picture's share of every 8-bit output, each computed with the same
// float operations as the per-pixel rule, so the output is bit-identical to it.
struct colour_tables8 {
    std::array<float, 256> picture{}; // v / 255 * (1 - opacity)
    // Entry colour * opacity; the fourth lane is 0 so four lanes can be summed at once.
    alignas(16) std::array<std::array<float, 4>, mapping_entries> entry{};
    std::array<std::uint32_t, mapping_entries> solid{}; // output bytes in memory order
    bool opaque = false;                                // the picture's share is zero: each entry has one fixed output

    // Does the float work once per byte value and once per entry, so that a pixel later costs
    // lookups and at most one addition and conversion per colour channel.
    colour_tables8(const false_color_settings& settings, const float* table) {
        using tr = sample_traits<std::uint8_t>;
        const float o = settings.opacity;
        const float keep = 1.0f - o;
        for (int v = 0; v < 256; ++v) {
            picture[static_cast<std::size_t>(v)] = tr::read(static_cast<std::uint8_t>(v)) * keep;
        }
        for (int i = 0; i < mapping_entries; ++i) {
            const float* e = table + i * 4;
            const auto u = static_cast<std::size_t>(i);
            entry[u] = {e[0] * o, e[1] * o, e[2] * o, 0.0f};
            // The alpha byte is final at any opacity, because it does not depend on the picture.
            // The three colour bytes are the final output only when `opaque` is set; otherwise
            // colour_rows8 masks them out.
            const std::array<std::uint8_t, 4> bytes = {tr::write(entry[u][0]), tr::write(entry[u][1]),
                                                       tr::write(entry[u][2]), tr::write(e[3] * o + keep)};
            std::memcpy(&solid[u], bytes.data(), 4);
        }
        // True only for an opacity of exactly 1. Even a slightly lower opacity needs the mixing
        // path, as the picture's share can still change a byte.
        opaque = keep == 0.0f;
    }
};

// The fourth byte in memory of a packed output.
constexpr std::uint32_t alpha_byte_mask = std::endian::native == std::endian::little ? 0xff000000u : 0xffu;

// The three colour bytes of write(entry + picture share), alpha byte 0.
inline std::uint32_t mixed_colour(const std::array<float, 4>& e, const std::array<float, 256>& picture,
                                  const std::uint8_t* in) {
#if defined(__SSE2__)
    // The same single-precision sums and products; max with 0 first also maps NaN to 0, as the
    // scalar rule's "x > 0" does.
    const __m128 sum =
        _mm_add_ps(_mm_load_ps(e.data()), _mm_setr_ps(picture[in[0]], picture[in[1]], picture[in[2]], 0.0f));
    const __m128 x =
        _mm_min_ps(_mm_max_ps(_mm_mul_ps(sum, _mm_set1_ps(255.0f)), _mm_setzero_ps()), _mm_set1_ps(255.0f));
    // The conversion truncates like the scalar cast. The values already lie in 0..255, so the
    // saturating packs only narrow them and alter nothing.
    const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(x), _mm_setzero_si128());
    // The low four bytes are red, green, blue and the zero of the fourth lane, which leaves the
    // alpha byte free for the caller to fill.
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
    using tr = sample_traits<std::uint8_t>;
    const std::array<std::uint8_t, 4> bytes = {tr::write(e[0] + picture[in[0]]), tr::write(e[1] + picture[in[1]]),
                                               tr::write(e[2] + picture[in[2]]), 0};
    std::uint32_t colour = 0;
    std::memcpy(&colour, bytes.data(), 4);
    return colour;
#endif
}

// One row range of an 8-bit frame; `index_of(r, g, b)` gives a pixel's table entry.
template <int Channels, bool Opaque, typename IndexOf>
void colour_rows8(const colour_tables8& t, const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels,
                  const IndexOf& index_of) {
    // `in` is fully used before `out` is written, so colouring a frame in place works here too.
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint8_t* in = src + p * Channels;
        std::uint8_t* out = dst + p * Channels;
        const auto index = static_cast<std::size_t>(index_of(in[0], in[1], in[2]));
        std::uint32_t packed = t.solid[index];
        if constexpr (!Opaque) {
            // Alpha comes from the precomputed output and colour from the mix; the two masks do
            // not overlap, so a plain OR joins them.
            packed = (packed & alpha_byte_mask) | mixed_colour(t.entry[index], t.picture, in);
        }
        // Copies 3 or 4 bytes. With three channels the alpha byte is dropped, and nothing is
        // written beyond the last pixel of the frame.
        std::memcpy(out, &packed, Channels);
    }
}

// Picks the channel count and opacity variant once per row range, so the pixel loop itself does
// not test them. Each range starts at first * width * channels bytes, which means rows must be
// tightly packed.
template <typename IndexOf>
void colour_frame8_with(const colour_tables8& t, const std::uint8_t* src, std::uint8_t* dst, std::size_t width,
                        std::size_t height, int channels, const IndexOf& index_of) {
    const auto ch = static_cast<std::size_t>(channels);
    parallel_rows(height, [&](std::size_t first, std::size_t last) {
        const std::uint8_t* in = src + first * width * ch;
        std::uint8_t* out = dst + first * width * ch;
        const std::size_t pixels = (last - first) * width;
        if (channels >= 4) {
            t.opaque ? colour_rows8<4, true>(t, in, out, pixels, index_of)
                     : colour_rows8<4, false>(t, in, out, pixels, index_of);
        } else {
            t.opaque ? colour_rows8<3, true>(t, in, out, pixels, index_of)
                     : colour_rows8<3, false>(t, in, out, pixels, index_of);
        }
    });
}

// Both saturation measures depend on the largest and smallest channel only: one table per mode,
// made once.
const std::vector<std::uint16_t>& saturation_by_extremes(std::int32_t mode) {
    // Fills the slot mx * 256 + mn by measuring a pixel whose channels are mx, mn and mn. Extremes
    // of 200 and 50 land in slot 51250. Slots with mn above mx stay 0, as no pixel has such
    // extremes.
    auto make = [](std::int32_t m) {
        using tr = sample_traits<std::uint8_t>;
        std::vector<std::uint16_t> by_extremes(256 * 256, 0);
        for (int mx = 0; mx < 256; ++mx) {
            for (int mn = 0; mn <= mx; ++mn) {
                const float fmx = tr::read(static_cast<std::uint8_t>(mx));
                const float fmn = tr::read(static_cast<std::uint8_t>(mn));
                by_extremes[static_cast<std::size_t>(mx * 256 + mn)] =
                    static_cast<std::uint16_t>(pixel_mapping_index(m, fmx, fmn, fmn));
            }
        }
        return by_extremes;
    };
    // Both tables are built on the first call, whichever mode asks, and stay for the life of the
    // process. The caller can therefore hold a bare pointer to the data while the rows run.
    static const std::vector<std::uint16_t> hsl = make(2);
    static const std::vector<std::uint16_t> hsv = make(3);
    return mode == 2 ? hsl : hsv;
}

// Chooses the way to find an entry once per frame. Every branch must give the same index as
// pixel_mapping_index, which the 16-bit and float paths call directly; otherwise the same picture
// would be coloured differently by format.
void colour_frame8(const false_color_settings& settings, const float* table, const std::uint8_t* src, std::uint8_t* dst,
                   std::size_t width, std::size_t height, int channels) {
    const colour_tables8 t(settings, table);
    if (settings.mode == 0 || settings.mode == 1) {
        const luma_index8 luma;
        colour_frame8_with(t, src, dst, width, height, channels, luma);
    } else if (settings.mode == 2 || settings.mode == 3) {
        const std::uint16_t* by_extremes = saturation_by_extremes(settings.mode).data();
        colour_frame8_with(
            t, src, dst, width, height, channels, [by_extremes](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
                return by_extremes[static_cast<std::size_t>(max_channel(r, g, b) * 256 + min_channel(r, g, b))];
            });
    } else if (settings.mode == 4) {
        const hue_index8 hue;
        colour_frame8_with(t, src, dst, width, height, channels, hue);
    } else {
        // Every other mode measures nothing: entry 0 everywhere.
        colour_frame8_with(t, src, dst, width, height, channels,
                           [](std::uint8_t, std::uint8_t, std::uint8_t) { return 0; });
    }
}

// Splits a 16-bit or float frame into row ranges and colours each with the per-pixel rule, without
// the lookup tables of the 8-bit path.
template <typename T>
void colour_frame(const false_color_settings& settings, const float* table, const T* src, T* dst, std::size_t width,
                  std::size_t height, int channels) {
    const auto ch = static_cast<std::size_t>(channels);
    parallel_rows(height, [&](std::size_t first, std::size_t last) {
        colour_pixels(settings, table, src + first * width * ch, dst + first * width * ch, (last - first) * width,
                      channels);
    });
}

// Burns the scale through an RGBA8 copy of the left band of `dst` and writes back only the pixels
// the burn-in changed, so other layouts keep their full precision elsewhere.
template <typename T>
void burn_in_converted(false_color& engine, const false_color_settings& settings, const scale_buffer_output& base,
                       T* dst, int width, int height, int channels) {
    using tr = sample_traits<T>;
    // Width of the left strip that holds the scale with a margin on both sides, in buffer pixels.
    // With a margin of 10 and a scale width of 60 it is 2 * (20 + 60) + 1 = 161.
    const float band = burn_in_scale * (2.0f * engine.default_margins.x + engine.scale_width) + 1.0f;
    // Clamped while still a float, since converting a value beyond the int range is undefined; a
    // narrow frame then limits the band to its own width.
    const int band_w = std::min(width, static_cast<int>(std::clamp(band, 1.0f, 65536.0f)));
    const auto bw = static_cast<std::size_t>(band_w);
    const auto ch = static_cast<std::size_t>(channels);
    std::vector<std::uint8_t> before(bw * static_cast<std::size_t>(height) * 4);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        for (std::size_t x = 0; x < bw; ++x) {
            const T* px = dst + (y * static_cast<std::size_t>(width) + x) * ch;
            std::uint8_t* q = &before[(y * bw + x) * 4];
            q[0] = tr::to_byte(px[0]);
            q[1] = tr::to_byte(px[1]);
            q[2] = tr::to_byte(px[2]);
            // The copy has four channels whatever the frame has, so a three-channel pixel is given
            // full alpha.
            q[3] = channels >= 4 ? tr::to_byte(px[3]) : 255;
        }
    }
    std::vector<std::uint8_t> after = before;
    // Only the target changes: buffer, byte size and row width describe the band, while `size`
    // still gives the whole frame.
    scale_buffer_output out = base;
    out.buffer = after.data();
    out.buffer_size = after.size();
    out.buffer_width = static_cast<std::uint32_t>(band_w);
    engine.draw_scale_to_buffer(settings, out);
    for (std::size_t i = 0; i < bw * static_cast<std::size_t>(height); ++i) {
        // Skipping untouched pixels is what preserves precision: a 16-bit sample of 1000 would
        // pass through byte 3 and come back as 771.
        if (std::memcmp(&before[i * 4], &after[i * 4], 4) == 0) {
            continue;
        }
        // The copy's rows are `bw` pixels long and the frame's are `width`, so the index is split
        // into row and column first. With bw 161, pixel 330 is row 2, column 8.
        T* px = dst + ((i / bw) * static_cast<std::size_t>(width) + i % bw) * ch;
        for (std::size_t c = 0; c < std::min<std::size_t>(ch, 4); ++c) {
            px[c] = tr::from_byte(after[i * 4 + c]);
        }
    }
}

} // namespace

// Colours one frame from a preset text with an engine of its own, so no handles carry over between
// calls. The result of reading the text does not stop the call: the frame is coloured with
// whatever the settings hold by then.
void false_color::process_buffer(const std::string& preset, const void* src, void* dst, int width, int height,
                                 int channels, pixel_format format) {
    false_color engine;
    false_color_settings settings;
    engine.deserialize(preset.c_str(), settings);
    engine.colour_buffer(settings, src, dst, width, height, channels, format);
}

// Builds the mapping table, colours every pixel through it, then draws the scale over the result.
// The scale has to come last, or the colouring would treat it as part of the picture.
void false_color::colour_buffer(const false_color_settings& settings, const void* src, void* dst, int width, int height,
                                int channels, pixel_format format) {
    std::array<float, mapping_floats> table{};
    // Runs before the size check, so an empty frame still goes through the mapping and then
    // returns without a log line.
    process(settings, table.data());
    if (width <= 0 || height <= 0) {
        return;
    }
    std::size_t pixels = 0;
    std::size_t samples = 0;
    // The order of the tests matters: `channels` is known to be 3 or 4 before it is converted to
    // an unsigned size, and `pixels` is filled in before the second product uses it.
    if (src == nullptr || dst == nullptr || channels < 3 || channels > 4 ||
        __builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(height), &pixels) ||
        __builtin_mul_overflow(pixels, static_cast<std::size_t>(channels), &samples)) {
        orvo::core::log()->error("false_color::process_buffer: unusable buffers ({}x{}x{}, src {}, dst {})", width,
                                 height, channels, src != nullptr, dst != nullptr);
        return;
    }
    const auto rows_w = static_cast<std::size_t>(width);
    const auto rows_h = static_cast<std::size_t>(height);
    switch (format) {
    case uint8:
        colour_frame8(settings, table.data(), static_cast<const std::uint8_t*>(src), static_cast<std::uint8_t*>(dst),
                      rows_w, rows_h, channels);
        break;
    case uint16:
        colour_frame(settings, table.data(), static_cast<const std::uint16_t*>(src), static_cast<std::uint16_t*>(dst),
                     rows_w, rows_h, channels);
        break;
    case float32:
        colour_frame(settings, table.data(), static_cast<const float*>(src), static_cast<float*>(dst), rows_w, rows_h,
                     channels);
        break;
    // Returns before the burn-in, so an unknown format leaves `dst` untouched.
    default:
        orvo::core::log()->error("false_color::process_buffer: unknown pixel format ({})", static_cast<int>(format));
        return;
    }

    // Put off until a frame has been coloured, so refused or empty input does not trigger the
    // initialisation.
    if (!font) {
        init(true);
    }
    scale_buffer_output out;
    out.position = {0.0f, 0.0f};
    out.size = {static_cast<float>(width), static_cast<float>(height)};
    // The scale is given the same table that coloured the pixels, so the two agree. The table
    // lives on this stack frame, and `out` must not be kept beyond the call.
    out.mapping = table.data();
    out.mapping_packed = 0;
    out.compact = false;
    out.buffer_scale = burn_in_scale;
    out.clear_buffer = false;
    out.place_in_buffer = true;
    out.buffer_height = static_cast<std::uint32_t>(height);
    out.margins = {-1.0f, -1.0f};

    // The scale can be drawn straight into `dst` only if it is already RGBA8 and aligned for
    // unsigned int. An unaligned RGBA8 frame takes the copying path, where the byte conversions
    // change nothing.
    const bool direct =
        format == uint8 && channels == 4 && reinterpret_cast<std::uintptr_t>(dst) % alignof(unsigned int) == 0;
    if (direct) {
        out.buffer = static_cast<std::uint8_t*>(dst);
        // A count of samples, which equals the size in bytes only because this branch is 8-bit.
        out.buffer_size = samples;
        out.buffer_width = static_cast<std::uint32_t>(width);
        draw_scale_to_buffer(settings, out);
    } else if (format == uint8) {
        burn_in_converted(*this, settings, out, static_cast<std::uint8_t*>(dst), width, height, channels);
    } else if (format == uint16) {
        burn_in_converted(*this, settings, out, static_cast<std::uint16_t*>(dst), width, height, channels);
    } else {
        // Only float32 reaches this branch, because the switch has already returned for unknown
        // formats.
        burn_in_converted(*this, settings, out, static_cast<float*>(dst), width, height, channels);
    }
}

} // namespace hyc
