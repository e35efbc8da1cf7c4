// Raw 1920x1080 frame: the first 5,529,600 bytes of the file, unchanged.
#include "orvo/image/image.h"

#include <cstring>

#include "orvo/core/logger.h"

namespace orvo::image {

bool image::load_yuv(ByteReader& r) {
    if (r.size < k_yuv_bytes) {
        core::log()->error("load_yuv: file too short for a raw frame ({} of {} bytes)", r.size, k_yuv_bytes);
        return false;
    }
    // The record describes 1920x1080x3 bytes; the frame fills the front, the rest is zero.
    const std::uint64_t declared = std::uint64_t(k_yuv_width) * k_yuv_height * 3;
    std::uint8_t* out = allocate_pixels(declared);
    std::memcpy(out, r.data, k_yuv_bytes);
    std::memset(out + k_yuv_bytes, 0, declared - k_yuv_bytes);
    width = k_yuv_width;
    height = k_yuv_height;
    channels = 3;
    format = ImageFileFormat::yuv;
    return true;
}

} // namespace orvo::image
