#include "orvo/image/rgba_widen.h"

#include <cstring>
#include <type_traits>

#include <Imath/half.h>

#include "orvo/core/debug_assert.h"
#include "orvo/core/logger.h"

namespace orvo::image {

namespace {

struct half_bits {
    std::uint16_t bits;
};

float to_out(half_bits v, float) { return imath_half_to_float(v.bits); }
template <typename T>
T to_out(T v, T) {
    return v;
}

// Source and destination overlap: every sample goes through a byte copy, so no load of a source
// pixel can be moved after a store that covers it.
template <typename In, typename Out, int N>
void widen(std::uint8_t* buffer, std::uint64_t count, Out opaque) {
    const std::uint8_t* src = buffer + count * (4 * sizeof(Out) - N * sizeof(In));
    std::uint8_t* dst = buffer;
    for (std::uint64_t i = 0; i < count; ++i, src += N * sizeof(In), dst += 4 * sizeof(Out)) {
        In in[N];
        std::memcpy(in, src, sizeof in);
        Out out[4];
        if constexpr (N == 1) {
            out[0] = out[1] = out[2] = to_out(in[0], opaque);
            out[3] = opaque;
        } else if constexpr (N == 2) {
            out[0] = out[2] = to_out(in[0], opaque);
            out[1] = to_out(in[1], opaque);
            out[3] = opaque;
        } else {
            for (int k = 0; k < 3; ++k)
                out[k] = to_out(in[k], opaque);
            out[3] = N == 4 ? to_out(in[3], opaque) : opaque;
        }
        std::memcpy(dst, out, sizeof out);
    }
}

template <typename In, typename Out>
void widen_channels(std::uint8_t* buffer, std::uint64_t count, int channels, Out opaque) {
    switch (channels) {
    case 1: widen<In, Out, 1>(buffer, count, opaque); break;
    case 2: widen<In, Out, 2>(buffer, count, opaque); break;
    case 3: widen<In, Out, 3>(buffer, count, opaque); break;
    default:
        // Four samples of the output type are already in place.
        if constexpr (!std::is_same_v<In, Out>)
            widen<In, Out, 4>(buffer, count, opaque);
        break;
    }
}

} // namespace

void widen_to_rgba(std::uint8_t* buffer, std::uint64_t count, int channels, sample_type in, sample_type out) {
    DEBUG_ASSERT(widen_supported(in, out) && channels >= 1 && channels <= 4, core::OrvoModule,
                 "widen_to_rgba: unsupported sample types or channel count");
    if (in == sample_type::f16)
        widen_channels<half_bits, float>(buffer, count, channels, 1.0f);
    else if (in == sample_type::f32)
        widen_channels<float, float>(buffer, count, channels, 1.0f);
    else if (in == sample_type::u16)
        widen_channels<std::uint16_t, std::uint16_t>(buffer, count, channels, 65535);
    else
        widen_channels<std::uint8_t, std::uint8_t>(buffer, count, channels, 255);
}

} // namespace orvo::image
