/*
 * Builds seven ICC profiles in memory with lcms2 and hands out views of their bytes. Five are
 * matrix/curve display profiles made from primaries, a white and a gamma; two carry XYZ values in
 * the RGB channels. Each builder fills a profile, serialises it and lets the handle close, and an
 * empty byte vector stands for failure at every stage. The table index equals the numeric value of
 * the profile type, so the enumeration and build_all have to change together.
 */
#include "orvo/color/icc_embedded_profiles.h"

#include <array>
#include <vector>

#include "orvo/core/logger.h"

namespace orvo::color {

namespace {

struct primaries {
    cmsCIExyY red, green, blue;
};

constexpr primaries rec709{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
constexpr primaries bt2020{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
constexpr primaries p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};

constexpr cmsCIExyY white_d65{0.3127, 0.3290, 1.0};
constexpr cmsCIExyY white_d60{0.3217, 0.3377, 1.0};
constexpr cmsCIExyY white_dci{0.3140, 0.3510, 1.0};

// The D65 white of the XYZ profiles.
constexpr cmsCIEXYZ d65_xyz{0.9505, 1.0, 1.0890};

// Closes the profile when the scope ends, including the early returns of the builders. Keep it a
// local: a copy would close the same handle twice.
struct profile_handle {
    cmsHPROFILE h;
    ~profile_handle() { cmsCloseProfile(h); }
};

// The same for a tone curve. lcms2 duplicates a curve when it is written to a profile, so freeing
// it here does not affect the profile.
struct curve_handle {
    cmsToneCurve* c;
    ~curve_handle() { cmsFreeToneCurve(c); }
};

// Stores one en/US text under the given tag. cmsWriteTag duplicates the text object, so it is
// freed here whether or not the write succeeded.
bool write_text(cmsHPROFILE h, cmsTagSignature sig, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu)
        return false;
    const bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(h, sig, mlu);
    cmsMLUfree(mlu);
    return ok;
}

std::vector<std::uint8_t> serialise(cmsHPROFILE h) {
    cmsUInt32Number size = 0;
    // With a null buffer lcms2 just reports the size needed; the second call fills a buffer of
    // that size.
    if (!cmsSaveProfileToMem(h, nullptr, &size) || size == 0)
        return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(h, bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

// Version 4 display profile: matrix/curve with one pure-power curve on all channels.
std::vector<std::uint8_t> build_matrix_curve(const char* description, const cmsCIExyY& white, const primaries& p,
                                             double gamma) {
    const curve_handle curve{cmsBuildGamma(nullptr, gamma)};
    if (!curve.c)
        return {};
    // All three channels share one curve, so equal RGB values stay neutral. With gamma 2.4 a
    // channel of 0.5 becomes about 0.19 in linear light.
    cmsToneCurve* curves[3] = {curve.c, curve.c, curve.c};
    const cmsCIExyYTRIPLE triple{p.red, p.green, p.blue};
    const profile_handle profile{cmsCreateRGBProfile(&white, &triple, curves)};
    if (!profile.h)
        return {};
    // Version and texts are set before serialising, as the bytes are a snapshot. The texts replace
    // the ones lcms2 puts into a new RGB profile.
    cmsSetProfileVersion(profile.h, 4.3);
    if (!write_text(profile.h, cmsSigProfileDescriptionTag, description) ||
        !write_text(profile.h, cmsSigCopyrightTag, "No copyright, use freely"))
        return {};
    return serialise(profile.h);
}

// Version 2 display profile whose RGB values are XYZ relative to D65; `scale` multiplies the
// colorants so that equal channel values can stand for the white.
std::vector<std::uint8_t> build_xyz(const char* description, const cmsCIEXYZ& scale, bool with_id) {
    // Columns of the Bradford D65-to-D50 adaptation, by adapting the unit vectors.
    cmsCIEXYZ column[3];
    // The adaptation is linear, so the image of unit vector i is column i of its matrix.
    const cmsCIEXYZ units[3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    for (int i = 0; i < 3; ++i) {
        if (!cmsAdaptToIlluminant(&column[i], &d65_xyz, cmsD50_XYZ(), &units[i]))
            return {};
    }
    // The chad tag is the matrix itself, row-major.
    const cmsFloat64Number chad[9] = {column[0].X, column[1].X, column[2].X, column[0].Y, column[1].Y,
                                      column[2].Y, column[0].Z, column[1].Z, column[2].Z};
    // Channel i scales column i. With scales of 1, the white is RGB (0.9505, 1, 1.0890); with the
    // D65 white as scale, RGB (1, 1, 1) adds up to the adapted white, D50.
    const double scales[3] = {scale.X, scale.Y, scale.Z};
    cmsCIEXYZ colorant[3];
    for (int i = 0; i < 3; ++i)
        colorant[i] = {column[i].X * scales[i], column[i].Y * scales[i], column[i].Z * scales[i]};

    // A placeholder has no tags, so the header fields and tags below have to make the profile
    // complete.
    const profile_handle profile{cmsCreateProfilePlaceholder(nullptr)};
    const curve_handle linear{cmsBuildGamma(nullptr, 1.0)};
    if (!profile.h || !linear.c)
        return {};
    cmsHPROFILE h = profile.h;
    cmsSetProfileVersion(h, 2.4);
    cmsSetDeviceClass(h, cmsSigDisplayClass);
    cmsSetColorSpace(h, cmsSigRgbData);
    cmsSetPCS(h, cmsSigXYZData);
    cmsSetHeaderRenderingIntent(h, INTENT_RELATIVE_COLORIMETRIC);

    // The D65 white at Y = 80, which is (76.04, 80, 87.12).
    const cmsCIEXYZ luminance{d65_xyz.X * 80.0, 80.0, d65_xyz.Z * 80.0};
    const cmsCIEXYZ black{0.01205, 0.01250, 0.01031};
    cmsICCMeasurementConditions measurement{};
    measurement.Observer = 1; // CIE 1931 2 degrees
    measurement.Geometry = 0;
    measurement.Flare = 0.0;
    measurement.IlluminantType = cmsILLUMINANT_TYPE_D65;
    cmsTechnologySignature technology = cmsSigCRTDisplay;
    cmsICCViewingConditions viewing{};
    // One fifth of the luminance above, Y = 16; the surround is a fifth of that again, Y = 3.2.
    viewing.IlluminantXYZ = {d65_xyz.X * 80.0 * 0.2, 80.0 * 0.2, d65_xyz.Z * 80.0 * 0.2};
    viewing.SurroundXYZ = {d65_xyz.X * 80.0 * 0.2 * 0.2, 80.0 * 0.2 * 0.2, d65_xyz.Z * 80.0 * 0.2 * 0.2};
    viewing.IlluminantType = cmsILLUMINANT_TYPE_D65;

    // The chain stops at the first failed write. The media white is D50 because the colorants are
    // already adapted to it, and the chad tag records that adaptation. Green and blue link to the
    // red curve, so the profile stores it once.
    const bool ok =
        write_text(h, cmsSigProfileDescriptionTag, description) &&
        write_text(h, cmsSigCopyrightTag, "No copyright, use freely") &&
        cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ()) && cmsWriteTag(h, cmsSigChromaticAdaptationTag, chad) &&
        cmsWriteTag(h, cmsSigRedColorantTag, &colorant[0]) && cmsWriteTag(h, cmsSigGreenColorantTag, &colorant[1]) &&
        cmsWriteTag(h, cmsSigBlueColorantTag, &colorant[2]) && cmsWriteTag(h, cmsSigRedTRCTag, linear.c) &&
        cmsLinkTag(h, cmsSigGreenTRCTag, cmsSigRedTRCTag) && cmsLinkTag(h, cmsSigBlueTRCTag, cmsSigRedTRCTag) &&
        cmsWriteTag(h, cmsSigLuminanceTag, &luminance) && cmsWriteTag(h, cmsSigMediaBlackPointTag, &black) &&
        cmsWriteTag(h, cmsSigMeasurementTag, &measurement) && cmsWriteTag(h, cmsSigTechnologyTag, &technology) &&
        cmsWriteTag(h, cmsSigViewingConditionsTag, &viewing);
    // The ID is a checksum of the profile's content, so it must be computed after the last tag or
    // header change.
    if (!ok || (with_id && !cmsMD5computeID(h)))
        return {};
    return serialise(h);
}

using profile_table = std::array<std::vector<std::uint8_t>, 8>;

profile_table build_all() {
    profile_table t;
    // Slot 0 stays empty: it belongs to sRGB, which does not come from this table.
    t[1] = build_matrix_curve("Rec709 Rec1886", white_d65, rec709, 2.4);
    t[2] = build_matrix_curve("Rec2020 Rec1886", white_d65, bt2020, 2.4);
    t[3] = build_matrix_curve("P3 D65", white_d65, p3, 2.6);
    t[4] = build_matrix_curve("P3 D60", white_d60, p3, 2.6);
    t[5] = build_matrix_curve("P3 DCI", white_dci, p3, 2.6);
    t[6] = build_xyz("D65 XYZ", {1.0, 1.0, 1.0}, false);
    t[7] = build_xyz("D65 channel-scaled XYZ", d65_xyz, true);
    // A failed slot stays empty and the others remain usable. The table is built once, so there is
    // no second attempt.
    for (std::size_t i = 1; i < t.size(); ++i) {
        if (t[i].empty())
            core::log()->error("embedded_icc_profile: building built-in profile {} failed", i);
    }
    return t;
}

} // namespace

std::span<const std::uint8_t> embedded_icc_profile(icc_profile_type type) {
    // The table is never modified after this, so returned spans stay valid while it lives.
    static const profile_table table = build_all();
    const auto index = static_cast<std::int32_t>(type);
    // Rejects 0 and negative values before the cast to an unsigned index, where -1 would become a
    // huge number.
    if (index < 1 || index > 7)
        return {};
    return table[static_cast<std::size_t>(index)];
}

} // namespace orvo::color
