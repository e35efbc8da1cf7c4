// A packed timecode: hours, minutes, seconds and frames, one byte each, with its text forms.
#pragma once

#include <cstdint>

namespace orvo::network {

struct timecode {
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint8_t frames = 0;

    // "%02d:%02d:%02d:%02d" in the shared formatting ring (valid for the next 1023 formatting calls).
    const char* to_string() const;

    // "h:m:s:f" or "h:m:s.f"; any other shape gives 00:00:00:00. Each piece used is a decimal 32-bit
    // number (surrounding white space and a sign allowed) of which the low 8 bits are kept. Throws
    // std::range_error when a piece used is not such a number, an empty piece included.
    static timecode from_string(const char* text);
};

static_assert(sizeof(timecode) == 4);

} // namespace orvo::network
