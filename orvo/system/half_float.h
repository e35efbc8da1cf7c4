// IEEE 754 binary16 from binary32, rounding to nearest even: the texel form of half-float
// textures. Pure function; any thread.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvo::system {

constexpr std::uint16_t float_to_half_bits(std::uint32_t x) {
    const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    const std::uint32_t mag = x & 0x7FFFFFFFu;
    if (mag >= 0x7F800000u) // infinity, NaN (kept quiet)
        return static_cast<std::uint16_t>(sign | (mag > 0x7F800000u ? 0x7E00u : 0x7C00u));
    if (mag >= 0x477FF000u) // 65520 and above round to infinity
        return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (mag < 0x38800000u) {   // below the smallest normal half
        if (mag < 0x33000000u) // at most half the smallest subnormal: zero
            return sign;
        const std::uint32_t e = mag >> 23;
        const std::uint32_t m = (mag & 0x7FFFFFu) | 0x800000u;
        const std::uint32_t shift = 126 - e;
        std::uint32_t h = m >> shift;
        const std::uint32_t rem = m & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1u);
        if (rem > halfway || (rem == halfway && (h & 1u)))
            ++h;
        return static_cast<std::uint16_t>(sign | h);
    }
    std::uint32_t h = (mag - 0x38000000u) >> 13;
    const std::uint32_t rem = mag & 0x1FFFu;
    if (rem > 0x1000u || (rem == 0x1000u && (h & 1u)))
        ++h; // a carry into the exponent is the correct result
    return static_cast<std::uint16_t>(sign | h);
}

inline std::uint16_t float_to_half(float f) {
    std::uint32_t x = 0;
    std::memcpy(&x, &f, sizeof x);
    return float_to_half_bits(x);
}

} // namespace orvo::system
