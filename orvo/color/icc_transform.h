// Pixel-buffer conversion between two ICC profiles on lcms2, perceptual intent. Copies share one
// lcms2 transform, which keeps a one-pixel cache: one transform (with its copies) must not run on
// several threads at once. Creating and dropping copies is safe on any thread.
#pragma once

#include <cstdint>
#include <memory>

#include <lcms2.h>

#include "orvo/color/icc_profile.h"

namespace orvo::color {

// Interleaved channels of the source and destination buffers.
enum class icc_image_format : std::int32_t {
    rgb_float = 0,
    rgba_float = 1,
    rgb_u8 = 2,
    rgba_u8 = 3,
};

// The lcms2 pixel type of `format`; values outside 1 to 3 give TYPE_RGB_FLT.
cmsUInt32Number convert_format(icc_image_format format);

// Owns one lcms2 transform handle (null when creation failed).
struct icc_transform_data {
    cmsHTRANSFORM handle = nullptr;

    icc_transform_data() = default;
    explicit icc_transform_data(cmsHTRANSFORM h) : handle(h) {}
    ~icc_transform_data();
    icc_transform_data(const icc_transform_data&) = delete;
    icc_transform_data& operator=(const icc_transform_data&) = delete;
};

class icc_transform {
public:
    // Both profiles must be non-empty: an empty one is reported through the debug-assertion handler
    // (one error line) and gives a transform whose `transform` returns false. The profiles may be
    // dropped afterwards. Never throws.
    icc_transform(const icc_profile& profile_in, const icc_profile& profile_out, icc_image_format format);
    static icc_transform create(const icc_profile& profile_in, const icc_profile& profile_out, icc_image_format format);

    // Converts `pixel_count` pixels from `src` to `dst` (same layout). False, with nothing written,
    // when the transform could not be created or `pixel_count` is negative. With an alpha channel the
    // destination's alpha is left as it is.
    bool transform(const void* src, void* dst, int pixel_count) const;

private:
    std::shared_ptr<icc_transform_data> m_data;
};

} // namespace orvo::color
