/*
 * Creates an lcms2 transform between two profiles and runs it over pixel buffers. The constructor
 * does all the checking of profiles and leaves a null handle on failure; transform() then turns
 * that into false.
 */
#include "orvo/color/icc_transform.h"

#include "orvo/core/debug_assert.h"
#include "orvo/core/logger.h"

namespace orvo::color {

cmsUInt32Number convert_format(icc_image_format format) {
    switch (format) {
    // rgb_float has no case of its own and takes the default.
    case icc_image_format::rgba_float: return TYPE_RGBA_FLT;
    case icc_image_format::rgb_u8: return TYPE_RGB_8;
    case icc_image_format::rgba_u8: return TYPE_RGBA_8;
    default: return TYPE_RGB_FLT;
    }
}

icc_transform_data::~icc_transform_data() {
    // Unlike cmsCloseProfile, cmsDeleteTransform needs a real handle.
    if (handle)
        cmsDeleteTransform(handle);
    handle = nullptr;
}

icc_transform::icc_transform(const icc_profile& profile_in, const icc_profile& profile_out, icc_image_format format)
    : m_data(std::make_shared<icc_transform_data>()) {
    // On a failed check the record keeps a null handle: transform() then refuses.
    if (profile_in.empty()) {
        DEBUG_ASSERT(!profile_in.empty(), core::OrvoModule, "empty profile");
        return;
    }
    if (profile_out.empty()) {
        DEBUG_ASSERT(!profile_out.empty(), core::OrvoModule, "empty profile");
        return;
    }
    const cmsUInt32Number type = convert_format(format);
    // One pixel type serves both sides, hence the same layout for source and destination. Flags of
    // 0 leave out the alpha copy. A null result is not reported here.
    m_data->handle =
        cmsCreateTransform(profile_in.m_data->profile, type, profile_out.m_data->profile, type, INTENT_PERCEPTUAL, 0);
}

icc_transform icc_transform::create(const icc_profile& profile_in, const icc_profile& profile_out,
                                    icc_image_format format) {
    return icc_transform(profile_in, profile_out, format);
}

bool icc_transform::transform(const void* src, void* dst, int pixel_count) const {
    // A moved-from object has no record.
    if (!m_data) {
        DEBUG_ASSERT(m_data != nullptr, core::OrvoModule, "empty data");
        return false;
    }
    if (!m_data->handle)
        return false;
    // Cast to unsigned, -1 would become 4294967295 pixels.
    if (pixel_count < 0) {
        core::log()->error("icc_transform::transform: negative pixel count {}", pixel_count);
        return false;
    }
    // cmsDoTransform returns nothing, so true means that the call was made.
    cmsDoTransform(m_data->handle, src, dst, static_cast<cmsUInt32Number>(pixel_count));
    return true;
}

} // namespace orvo::color
