/*
 * Expands pixels of one to four channels to RGBA, converting half floats to float on the way. Both
 * public overloads meet in widen_any, which turns the runtime sample type into template arguments;
 * widen_channels does the same for the channel count, and widen picks the pointers for
 * widen_pixels, the one loop that does the work. A null source pointer carries the in-place case
 * through all these layers. No state is kept between calls.
 */
#include "orvo/image/rgba_widen.h"

#include <cstring>
#include <type_traits>

#include <Imath/half.h>

#include "orvo/core/debug_assert.h"
#include "orvo/core/logger.h"

namespace orvo::image {

namespace {

// A type of its own, so that overload resolution sends half samples to the converting to_out,
// while plain 16-bit integers take the template that returns them unchanged.
struct half_bits {
    std::uint16_t bits;
};

float to_out(half_bits v, float) { return imath_half_to_float(v.bits); }
template <typename T>
T to_out(T v, T) {
    return v;
}

// In place, source and destination overlap: every sample goes through a byte copy, so no load of a
// source pixel can be moved after a store that covers it. Apart, the pointers are restricted.
template <typename In, typename Out, int N, typename Src, typename Dst>
void widen_pixels(Src src, Dst dst, std::uint64_t count, Out opaque) {
    // The whole source pixel is loaded before its output is stored, so the two may overlap in
    // place.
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

// `src` null: in place, the source at the buffer's tail.
template <typename In, typename Out, int N>
void widen(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t count, Out opaque) {
    // In place, the source starts where widen_source_offset puts it. Ten RGB byte pixels sit at
    // bytes 10 to 39: pixel 0 is read from 10 to 12 and written to 0 to 3, and pixel 9 is read
    // from 37 to 39 and written to 36 to 39, so no unread pixel is overwritten.
    if (src)
        widen_pixels<In, Out, N, const std::uint8_t* __restrict, std::uint8_t* __restrict>(src, dst, count, opaque);
    else
        widen_pixels<In, Out, N, const std::uint8_t*, std::uint8_t*>(dst + count * (4 * sizeof(Out) - N * sizeof(In)),
                                                                     dst, count, opaque);
}

template <typename In, typename Out>
void widen_channels(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t count, int channels, Out opaque) {
    switch (channels) {
    case 1: widen<In, Out, 1>(src, dst, count, opaque); break;
    case 2: widen<In, Out, 2>(src, dst, count, opaque); break;
    case 3: widen<In, Out, 3>(src, dst, count, opaque); break;
    // Four half channels still need the loop in place, since each sample grows from 2 to 4 bytes.
    default:
        // In place, four samples of the output type are already there.
        if (!std::is_same_v<In, Out> || src)
            widen<In, Out, 4>(src, dst, count, opaque);
        break;
    }
}

void widen_any(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t count, int channels, sample_type in,
               sample_type out) {
    DEBUG_ASSERT(widen_supported(in, out) && channels >= 1 && channels <= 4, core::OrvoModule,
                 "widen_to_rgba: unsupported sample types or channel count");
    // The input type alone picks the branch, because widen_supported allows just one output type
    // for each input type.
    if (in == sample_type::f16)
        widen_channels<half_bits, float>(src, dst, count, channels, 1.0f);
    else if (in == sample_type::f32)
        widen_channels<float, float>(src, dst, count, channels, 1.0f);
    else if (in == sample_type::u16)
        widen_channels<std::uint16_t, std::uint16_t>(src, dst, count, channels, 65535);
    else
        widen_channels<std::uint8_t, std::uint8_t>(src, dst, count, channels, 255);
}

} // namespace

void widen_to_rgba(std::uint8_t* buffer, std::uint64_t count, int channels, sample_type in, sample_type out) {
    widen_any(nullptr, buffer, count, channels, in, out);
}

// `src` must not be null here: widen would take that as the in-place case and read from the tail
// of `dst`.
void widen_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t count, int channels, sample_type in,
                   sample_type out) {
    widen_any(src, dst, count, channels, in, out);
}

} // namespace orvo::image
