// The bytes of the built-in ICC profiles 1 to 7, built with lcms2 from their primaries, whites and
// curves on the first call (thread-safe) and kept for the process.
#pragma once

#include <cstdint>
#include <span>

#include "orvo/color/icc_profile.h"

namespace orvo::color {

// The serialised profile of `type`; empty for sRGB (lcms2 builds that one directly) and for values
// outside the enumeration.
std::span<const std::uint8_t> embedded_icc_profile(icc_profile_type type);

} // namespace orvo::color
