// The pixels of a loaded picture as the tool uploads them: four channels per pixel at the record's
// own sample width, 8-bit as rgba8_unorm, 16-bit as rgba16_unorm and float as rgba32_float. Grey
// pictures spread over the three colour channels and a missing alpha becomes opaque. Any thread; one
// record per call.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orvo/image/image.h"
#include "orvo/system/handles.h"

namespace hyc {

struct picture_upload {
    std::span<const std::uint8_t> bytes; // width x height x 4 samples of `format`
    orvo::system::texture::pixel_format format = orvo::system::texture::pixel_format::none;
};

// The picture's texture format and bytes. A four-channel record in red-first order is returned as
// its own buffer; every other layout is converted into `scratch`, which then backs the result. The
// built-in readers that deliver blue first (16-bit TIFF, OpenEXR) are put in red-first order.
// Empty (format none) for a record without pixels or with a channel count or sample width it cannot
// hold (1..4 channels of 8, 16 or 32 bits).
picture_upload picture_rgba(const orvo::image::image& img, std::vector<std::uint8_t>& scratch);

// Bits per channel of a picture texture the false-colour pass reads as integer codes: 8 for
// rgba8_unorm, 16 for rgba16_unorm, 0 for every other format (float samples are used as read).
int picture_unorm_bits(orvo::system::texture::pixel_format format);

} // namespace hyc
