// In-place resampling of 8-bit records: bilinear and nearest neighbour.
#include "orvo/image/image.h"

#include <algorithm>
#include <cmath>

#include "orvo/core/logger.h"

namespace orvo::image {

namespace {

// Both resizers pass through here before they allocate or change anything, so a refused size
// leaves the record as it was. The 65535 ceiling is what lets them store the new size in 16 bits.
bool resizable(const image& img, std::int64_t w, std::int64_t h, const char* who) {
    DEBUG_ASSERT(img.bits_per_channel == 8 && (img.channels == 3 || img.channels == 4), core::OrvoModule,
                 "resize: 8-bit records of 3 or 4 channels");
    if (!img.pixels || img.width == 0 || img.height == 0 || w < 1 || h < 1 || w > 65535 || h > 65535) {
        core::log()->error("{}: cannot resize {}x{} to {}x{}", who, img.width, img.height, w, h);
        return false;
    }
    return true;
}

} // namespace

// Bilinear, with the corner pixels of source and target aligned: 5 columns to 3 gives a step of 4
// / 2 = 2, which samples columns 0, 2 and 4.
void image::resize(int new_width, int new_height) {
    if (!resizable(*this, new_width, new_height, "resize"))
        return;
    const std::int64_t W = width, H = height, c = channels;
    // A one-pixel target samples the first source row or column; a one-pixel source has no second
    // neighbour, so both neighbours are the same pixel.
    const float sx = new_width > 1 ? float(W - 1) / float(new_width - 1) : 0.0f;
    const float sy = new_height > 1 ? float(H - 1) / float(new_height - 1) : 0.0f;
    pixel_storage out(std::uint64_t(new_width) * new_height * c);
    for (std::int64_t i = 0; i < new_height; ++i) {
        const float fy = sy * float(i);
        // Stopping at H - 2 leaves a row for y1. From 5 rows to 3, the last target row has fy = 4,
        // so y0 = 3, y1 = 4 and ty = 1, which puts all the weight on the last row.
        const std::int64_t y0 = std::clamp<std::int64_t>(std::int64_t(fy), 0, std::max<std::int64_t>(H - 2, 0));
        const std::int64_t y1 = std::min(y0 + 1, H - 1);
        const float ty = fy - float(y0);
        for (std::int64_t j = 0; j < new_width; ++j) {
            const float fx = sx * float(j);
            const std::int64_t x0 = std::clamp<std::int64_t>(std::int64_t(fx), 0, std::max<std::int64_t>(W - 2, 0));
            const std::int64_t x1 = std::min(x0 + 1, W - 1);
            const float tx = fx - float(x0);
            const std::uint8_t* p00 = pixels + (y0 * W + x0) * c;
            const std::uint8_t* p10 = pixels + (y0 * W + x1) * c;
            const std::uint8_t* p01 = pixels + (y1 * W + x0) * c;
            const std::uint8_t* p11 = pixels + (y1 * W + x1) * c;
            std::uint8_t* d = out.get() + (i * new_width + j) * c;
            for (int k = 0; k < 3; ++k) {
                const float v = float(p01[k]) * (ty * (1.0f - tx)) +
                                (float(p11[k]) * (ty * tx) +
                                 (float(p00[k]) * ((1.0f - ty) * (1.0f - tx)) + float(p10[k]) * ((1.0f - ty) * tx)));
                // The cast drops the fraction, so 127.5 becomes 127; the clamp comes first because
                // converting a float outside the byte's range is undefined.
                d[k] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
            }
            // Alpha is not interpolated: a four-channel result is opaque whatever the source held.
            if (c > 3)
                d[3] = 255;
        }
    }
    // Replaced only after the loops, which still read the source through `pixels`, and that may
    // point into `storage_`.
    storage_ = std::move(out);
    pixels = storage_.get();
    owns_pixels = true;
    width = static_cast<std::uint16_t>(new_width);
    height = static_cast<std::uint16_t>(new_height);
}

void image::resize_old(std::uint32_t new_width, std::uint32_t new_height) {
    // A height of 0 asks for one that keeps the proportions: 1920x1080 to width 640 gives 640 *
    // 0.5625 = 360. If the result truncates to 0, resizable refuses it.
    if (new_height == 0 && width > 0)
        new_height = static_cast<std::uint32_t>(float(new_width) * (float(height) / float(width)));
    if (!resizable(*this, new_width, new_height, "resize_old"))
        return;
    const std::uint64_t c = channels;
    pixel_storage out(std::uint64_t(new_width) * new_height * c);
    const std::uint64_t copied = c == 4 ? 4 : 3;
    for (std::uint64_t y = 0; y < new_height; ++y) {
        // Rounding down keeps sy below height: 2 rows to 4 read rows 0, 0, 1, 1.
        const std::uint64_t sy = std::uint64_t(height) * y / new_height;
        for (std::uint64_t x = 0; x < new_width; ++x) {
            const std::uint64_t sx = std::uint64_t(width) * x / new_width;
            const std::uint8_t* s = pixels + (sy * width + sx) * c;
            std::uint8_t* d = out.get() + (y * new_width + x) * c;
            std::copy(s, s + copied, d);
        }
    }
    storage_ = std::move(out);
    pixels = storage_.get();
    owns_pixels = true;
    width = static_cast<std::uint16_t>(new_width);
    height = static_cast<std::uint16_t>(new_height);
}

} // namespace orvo::image
