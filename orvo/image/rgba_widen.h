// Widening decoded pixels of one to four channels to four channels inside the buffer that holds the
// result, so a reader can decode straight into the record's pixels. Any thread; one buffer per call.
#pragma once

#include <cstdint>

namespace orvo::image {

enum class sample_type : std::uint8_t { u8, u16, f16, f32 };

constexpr std::uint64_t sample_bytes(sample_type t) {
    return t == sample_type::u8 ? 1 : (t == sample_type::f32 ? 4 : 2);
}

// Where the source pixels go in a buffer of `count` RGBA pixels of `out` samples: its last
// count x channels x sample_bytes(in) bytes.
constexpr std::uint64_t widen_source_offset(std::uint64_t count, int channels, sample_type in, sample_type out) {
    return count * (4 * sample_bytes(out) - std::uint64_t(channels) * sample_bytes(in));
}

// True for the pairs widen_to_rgba handles: a type to itself, and half to float.
constexpr bool widen_supported(sample_type in, sample_type out) {
    return in == out ? in != sample_type::f16 : (in == sample_type::f16 && out == sample_type::f32);
}

// Turns the `count` pixels of `channels` (1..4) samples of type `in` stored at
// widen_source_offset(...) into `count` RGBA pixels of type `out` from the start of `buffer`:
// four channels unchanged, three get an opaque alpha, two give (c0, c1, c0, opaque), one gives
// (v, v, v, opaque); opaque is 255, 65535 or 1.0. Pixels are widened front to back: an output pixel
// is never smaller than a source pixel, so each one ends before the source pixels still to be read.
void widen_to_rgba(std::uint8_t* buffer, std::uint64_t count, int channels, sample_type in, sample_type out);

// The same widening from `count` pixels at `src` into `dst`, two buffers that do not overlap.
void widen_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::uint64_t count, int channels, sample_type in,
                   sample_type out);

} // namespace orvo::image
