// The pixels of a loaded picture as the tool uploads them: tightly packed 8-bit RGBA. 16-bit and
// float samples are reduced to 8 bits, grey pictures spread over the three colour channels, and a
// missing alpha becomes 255. Any thread; one record per call.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orvo/image/image.h"

namespace hyc {

// The picture's RGBA8 bytes (width x height x 4). An 8-bit four-channel record is returned as its
// own buffer; every other layout is converted into `scratch`, which then backs the result. Empty
// for a record without pixels or with a channel count or sample width it cannot hold (1..4
// channels of 8, 16 or 32 bits).
std::span<const std::uint8_t> picture_rgba8(const orvo::image::image& img, std::vector<std::uint8_t>& scratch);

} // namespace hyc
