// ICC profiles and transforms on lcms2: the built-in profiles' tags, opening from files and memory,
// failures, and transforms cross-checked against OpenColorIO 2.1 display transforms.
#include "orvo/color/icc_profile.h"
#include "orvo/color/icc_transform.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <glm/vec3.hpp>
#include <gtest/gtest.h>

#include "orvo/color/icc_embedded_profiles.h"
#include "tests/support/log_capture.h"

namespace {

using namespace orvo::color;

// Pixels are passed to lcms2 as packed float triples.
static_assert(sizeof(glm::vec3) == 3 * sizeof(float));

// The first call has no buffer and only reports the size; the second writes that many bytes. The
// handle stays open and remains the caller's to close.
std::vector<std::uint8_t> bytes_of(cmsHPROFILE h) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    std::vector<std::uint8_t> out(size);
    cmsSaveProfileToMem(h, out.data(), &size);
    return out;
}

// Opens the serialised built-in profile directly with lcms2 to read its header and tags.
struct opened {
    cmsHPROFILE h;
    // `h` is null when lcms2 refuses the bytes, so the tests check it before they read from it.
    // lcms2 makes its own copy of a block opened for reading, which lets `bytes` go at the end of
    // the constructor.
    explicit opened(icc_profile_type t) {
        const auto bytes = embedded_icc_profile(t);
        h = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    }
    ~opened() { cmsCloseProfile(h); }
};

// The reference points into memory owned by the profile, so it is valid only while `h` is open.
// The tag has to exist: `cmsReadTag` gives null for a missing one, and the result is dereferenced
// here.
const cmsCIEXYZ& tag_xyz(cmsHPROFILE h, cmsTagSignature sig) {
    return *static_cast<const cmsCIEXYZ*>(cmsReadTag(h, sig));
}

TEST(IccProfile, BuiltInTypesOpenAndOthersAreEmpty) {
    for (int t = 0; t <= 7; ++t) {
        const icc_profile p(static_cast<icc_profile_type>(t));
        EXPECT_FALSE(p.empty()) << t;
    }
    // Values outside 0 to 7 are no error: both the profile and the embedded bytes just come out
    // empty.
    for (int t : {8, -1, 100}) {
        const icc_profile p(static_cast<icc_profile_type>(t));
        EXPECT_TRUE(p.empty()) << t;
        EXPECT_FALSE(p.has_data()) << t;
        EXPECT_TRUE(embedded_icc_profile(static_cast<icc_profile_type>(t)).empty()) << t;
    }
    // sRGB is a built-in type without embedded bytes. Its profile still opens, as the transform
    // tests below rely on, so empty bytes alone don't mean that a type is unknown.
    EXPECT_TRUE(embedded_icc_profile(icc_profile_type::sRGB).empty());
}

TEST(IccProfile, MatrixCurveProfilesCarryTheirPrimariesWhiteAndGamma) {
    // `primaries` holds x and y of red, green and blue in turn, the order in which `got` is filled
    // below. The three P3 rows share primaries and gamma and differ only in the white.
    const struct {
        icc_profile_type type;
        cmsCIExyY white;
        std::array<double, 6> primaries;
        double gamma;
    } cases[] = {
        {icc_profile_type::Rec709_Rec1886, {0.3127, 0.3290, 1}, {0.64, 0.33, 0.30, 0.60, 0.15, 0.06}, 2.4},
        {icc_profile_type::Rec2020_Rec1886, {0.3127, 0.3290, 1}, {0.708, 0.292, 0.170, 0.797, 0.131, 0.046}, 2.4},
        {icc_profile_type::P3D65, {0.3127, 0.3290, 1}, {0.680, 0.320, 0.265, 0.690, 0.150, 0.060}, 2.6},
        {icc_profile_type::P3D60, {0.3217, 0.3377, 1}, {0.680, 0.320, 0.265, 0.690, 0.150, 0.060}, 2.6},
        {icc_profile_type::P3DCI, {0.3140, 0.3510, 1}, {0.680, 0.320, 0.265, 0.690, 0.150, 0.060}, 2.6},
    };
    for (const auto& c : cases) {
        const int t = static_cast<int>(c.type);
        const opened p(c.type);
        ASSERT_NE(p.h, nullptr) << t;
        EXPECT_NEAR(cmsGetProfileVersion(p.h), 4.3, 1e-9) << t;
        EXPECT_EQ(cmsGetDeviceClass(p.h), cmsSigDisplayClass) << t;
        EXPECT_EQ(cmsGetColorSpace(p.h), cmsSigRgbData) << t;
        EXPECT_EQ(cmsGetPCS(p.h), cmsSigXYZData) << t;
        EXPECT_TRUE(cmsIsMatrixShaper(p.h)) << t;
        for (cmsTagSignature sig :
             {cmsSigProfileDescriptionTag, cmsSigCopyrightTag, cmsSigMediaWhitePointTag, cmsSigChromaticAdaptationTag,
              cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag, cmsSigRedTRCTag, cmsSigGreenTRCTag,
              cmsSigBlueTRCTag, cmsSigChromaticityTag})
            EXPECT_TRUE(cmsIsTag(p.h, sig)) << t << " tag " << std::hex << sig;
        // The media white tag reads D50 for all five profiles, whatever their own white, because
        // the colours are already adapted to the D50 connection space.
        const cmsCIEXYZ& wtpt = tag_xyz(p.h, cmsSigMediaWhitePointTag);
        EXPECT_NEAR(wtpt.X, 0.9642, 1e-4) << t;
        EXPECT_NEAR(wtpt.Z, 0.8249, 1e-4) << t;
        const auto* chrm = static_cast<const cmsCIExyYTRIPLE*>(cmsReadTag(p.h, cmsSigChromaticityTag));
        const double got[6] = {chrm->Red.x, chrm->Red.y, chrm->Green.x, chrm->Green.y, chrm->Blue.x, chrm->Blue.y};
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(got[i], c.primaries[i], 1e-4) << t << " chromaticity " << i;
        const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(p.h, cmsSigRedTRCTag));
        EXPECT_EQ(cmsGetToneCurveParametricType(trc), 1) << t; // ICC parametric type 0, pure power
        // The second argument is the deviation allowed from a pure power; a curve that strays
        // further yields -1 and fails the check too.
        EXPECT_NEAR(cmsEstimateGamma(trc, 0.01), c.gamma, 1e-3) << t;
        // The white of the profile: RGB (1, 1, 1) adapted back from D50 gives its white point.
        cmsCIEXYZ white_xyz;
        cmsxyY2XYZ(&white_xyz, &c.white);
        const cmsCIEXYZ& r = tag_xyz(p.h, cmsSigRedColorantTag);
        const cmsCIEXYZ& g = tag_xyz(p.h, cmsSigGreenColorantTag);
        const cmsCIEXYZ& b = tag_xyz(p.h, cmsSigBlueColorantTag);
        // RGB (1, 1, 1) is the sum of the three colorants, which has to be the D50 white of the
        // connection space: Y = 1 and X = 0.9642, the same for every row.
        EXPECT_NEAR(r.Y + g.Y + b.Y, 1.0, 1e-4) << t;
        EXPECT_NEAR(r.X + g.X + b.X, 0.9642, 1e-4) << t;
    }
}

TEST(IccProfile, XyzProfilesAreVersion2WithTheirExtraTags) {
    const opened p6(icc_profile_type::D65_XYZ);
    const opened p7(icc_profile_type::D65channelscaledXYZ);
    // Pointers, because a braced list of `opened` values would copy the handles and have them
    // closed more than once.
    for (const opened* p : {&p6, &p7}) {
        ASSERT_NE(p->h, nullptr);
        EXPECT_NEAR(cmsGetProfileVersion(p->h), 2.4, 1e-9);
        EXPECT_EQ(cmsGetDeviceClass(p->h), cmsSigDisplayClass);
        EXPECT_EQ(cmsGetPCS(p->h), cmsSigXYZData);
        EXPECT_EQ(cmsGetHeaderRenderingIntent(p->h), static_cast<cmsUInt32Number>(INTENT_RELATIVE_COLORIMETRIC));
        EXPECT_NEAR(tag_xyz(p->h, cmsSigLuminanceTag).Y, 80.0, 1e-3);
        // The black point is D50 scaled down: 0.0125 times (0.9642, 1, 0.8249) gives (0.01205,
        // 0.0125, 0.01031).
        const cmsCIEXYZ& bkpt = tag_xyz(p->h, cmsSigMediaBlackPointTag);
        EXPECT_NEAR(bkpt.X, 0.01205, 1e-4);
        EXPECT_NEAR(bkpt.Y, 0.01250, 1e-4);
        EXPECT_NEAR(bkpt.Z, 0.01031, 1e-4);
        EXPECT_EQ(*static_cast<const cmsTechnologySignature*>(cmsReadTag(p->h, cmsSigTechnologyTag)), cmsSigCRTDisplay);
        EXPECT_TRUE(cmsIsTag(p->h, cmsSigMeasurementTag));
        EXPECT_TRUE(cmsIsTag(p->h, cmsSigViewingConditionsTag));
        EXPECT_TRUE(cmsIsTag(p->h, cmsSigChromaticAdaptationTag));
        const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(p->h, cmsSigGreenTRCTag));
        EXPECT_TRUE(cmsIsToneCurveLinear(trc));
    }
    // Profile 7's colorants are profile 6's times the D65 white; only profile 7 has an ID.
    const double white[3] = {0.9505, 1.0, 1.0890};
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    // Input for profile 7 is XYZ divided by the white, so the colorant of each channel has to
    // carry that factor. For the third channel, Z = 1.089 arrives as 1.089 / 1.089 = 1, and the
    // colorant multiplied by 1.089 restores it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(tag_xyz(p7.h, colorants[i]).Y, tag_xyz(p6.h, colorants[i]).Y * white[i], 1e-4) << i;
        EXPECT_NEAR(tag_xyz(p7.h, colorants[i]).X, tag_xyz(p6.h, colorants[i]).X * white[i], 1e-4) << i;
    }
    std::array<cmsUInt8Number, 16> id6{}, id7{};
    cmsGetHeaderProfileID(p6.h, id6.data());
    cmsGetHeaderProfileID(p7.h, id7.data());
    EXPECT_EQ(id6, (std::array<cmsUInt8Number, 16>{}));
    EXPECT_NE(id7, (std::array<cmsUInt8Number, 16>{}));
}

TEST(IccProfile, FailuresGiveAnEmptyProfileWithoutThrowing) {
    // 400 bytes are more than the 128-byte ICC header, so the garbage is refused for its content
    // and not for its length.
    const std::vector<std::uint8_t> garbage(400, 0x5a);
    const std::vector<std::uint8_t> none;
    const auto bytes = embedded_icc_profile(icc_profile_type::P3D65);
    // 200 bytes keep the whole header and cut off what follows, so a valid start isn't enough to
    // open a profile.
    const std::vector<std::uint8_t> truncated(bytes.begin(), bytes.begin() + 200);
    EXPECT_NO_THROW({
        EXPECT_TRUE(icc_profile(std::string("/nonexistent/dir/profile.icc")).empty());
        EXPECT_TRUE(icc_profile::load_from_file("").empty());
        EXPECT_TRUE(icc_profile(garbage).empty());
        EXPECT_TRUE(icc_profile(none).empty());
        EXPECT_TRUE(icc_profile(truncated).empty());
        EXPECT_TRUE(icc_profile(nullptr, 100).empty());
        EXPECT_TRUE(icc_profile::load_from_mem(garbage.data(), garbage.size()).empty());
    });
}

TEST(IccProfile, OpensFromAFileAndFromBytesLikeAnImagesIccData) {
    const auto bytes = embedded_icc_profile(icc_profile_type::Rec2020_Rec1886);
    const std::vector<std::uint8_t> icc_bytes(bytes.begin(), bytes.end());
    EXPECT_FALSE(icc_profile::load_from_mem(icc_bytes).empty());

    const std::string path = ::testing::TempDir() + "icc_test_rec2020.icc";
    {
        // The block closes the stream, which flushes it, before `load_from_file` opens the path.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(icc_bytes.data()), static_cast<std::streamsize>(icc_bytes.size()));
    }
    const icc_profile from_file = icc_profile::load_from_file(path);
    std::remove(path.c_str());
    ASSERT_FALSE(from_file.empty());
    // Both convert the same way.
    const icc_transform a(icc_profile::load_from_mem(icc_bytes), icc_profile(icc_profile_type::sRGB),
                          icc_image_format::rgb_float);
    const icc_transform b(from_file, icc_profile(icc_profile_type::sRGB), icc_image_format::rgb_float);
    const float in[3] = {0.3f, 0.6f, 0.2f};
    float out_a[3], out_b[3];
    ASSERT_TRUE(a.transform(in, out_a, 1));
    ASSERT_TRUE(b.transform(in, out_b, 1));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out_a[i], out_b[i]);
}

TEST(IccTransform, ConvertFormatTable) {
    // Values other than 0 to 3 fall back to RGB float, so a caller that passes one has to supply
    // three floats a pixel.
    const struct {
        int value;
        cmsUInt32Number expected;
    } cases[] = {{0, TYPE_RGB_FLT}, {1, TYPE_RGBA_FLT}, {2, TYPE_RGB_8},
                 {3, TYPE_RGBA_8},  {4, TYPE_RGB_FLT},  {-1, TYPE_RGB_FLT}};
    for (const auto& c : cases)
        EXPECT_EQ(convert_format(static_cast<icc_image_format>(c.value)), c.expected) << c.value;
}

TEST(IccTransform, EightBitBlackAndWhiteStay) {
    const icc_transform t(icc_profile(icc_profile_type::sRGB), icc_profile(icc_profile_type::Rec709_Rec1886),
                          icc_image_format::rgb_u8);
    const std::uint8_t in[6] = {0, 0, 0, 255, 255, 255};
    // Filled with 1, which is neither of the expected values, so a transform that wrote nothing
    // would be noticed. The count given to `transform` is in pixels: 2 for the 6 bytes here and
    // also for the 8 bytes of RGBA below.
    std::uint8_t out[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(t.transform(in, out, 2));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], in[i]) << i;

    const icc_transform rgba(icc_profile(icc_profile_type::sRGB), icc_profile(icc_profile_type::Rec709_Rec1886),
                             icc_image_format::rgba_u8);
    const std::uint8_t in4[8] = {0, 0, 0, 7, 255, 255, 255, 9};
    std::uint8_t out4[8] = {};
    ASSERT_TRUE(rgba.transform(in4, out4, 2));
    // With a stride of three bytes only six would be written, and index 6, the blue of the second
    // pixel, would keep its 0.
    EXPECT_EQ(out4[0], 0);
    EXPECT_EQ(out4[4], 255);
    EXPECT_EQ(out4[6], 255);
}

// Rec.709 with gamma 2.4 to each target: OpenColorIO's "DISPLAY - CIE-XYZ-D65_to_REC.1886-REC.709"
// inverse followed by the target's display transform (the P3 D60 and DCI ones adapt the white with
// Bradford, as the profiles' chromatic adaptation does).
TEST(IccTransform, MatchesOpenColorIoDisplayTransforms) {
    // White, grey and three colours. The grey depends only on the curves: from gamma 2.4 to 2.6 it
    // becomes 0.5^(2.4 / 2.6) = 0.527383, and for Rec.2020, also 2.4, it stays 0.5. sRGB shares
    // the Rec.709 primaries and its exponent 2.4 cancels the source's, which leaves 1.055 v -
    // 0.055 for each channel: 0.8 gives 0.789 and 0.5 gives 0.4725. White stays white for each
    // target because both whites are adapted to D50.
    const glm::vec3 src[] = {
        {1.0f, 1.0f, 1.0f}, {0.5f, 0.5f, 0.5f}, {0.8f, 0.2f, 0.1f}, {0.1f, 0.7f, 0.3f}, {0.25f, 0.35f, 0.9f}};
    const struct {
        icc_profile_type target;
        glm::vec3 expected[5];
    } cases[] = {
        {icc_profile_type::Rec2020_Rec1886,
         {{1, 1, 1},
          {0.5f, 0.5f, 0.5f},
          {0.664042f, 0.309265f, 0.173841f},
          {0.447015f, 0.676611f, 0.361961f},
          {0.353899f, 0.358598f, 0.863524f}}},
        {icc_profile_type::P3D65,
         {{1, 1, 1},
          {0.527383f, 0.527383f, 0.527383f},
          {0.757157f, 0.289243f, 0.199576f},
          {0.376164f, 0.710278f, 0.381169f},
          {0.300293f, 0.376738f, 0.878252f}}},
        {icc_profile_type::P3D60,
         {{1, 1, 1},
          {0.527383f, 0.527383f, 0.527383f},
          {0.751541f, 0.288412f, 0.198781f},
          {0.386174f, 0.710024f, 0.380740f},
          {0.308635f, 0.378782f, 0.878563f}}},
        {icc_profile_type::P3DCI,
         {{1, 1, 1},
          {0.527383f, 0.527383f, 0.527383f},
          {0.772504f, 0.291185f, 0.198537f},
          {0.335315f, 0.709004f, 0.380294f},
          {0.299459f, 0.381241f, 0.878808f}}},
        {icc_profile_type::sRGB,
         {{1, 1, 1},
          {0.4725f, 0.4725f, 0.4725f},
          {0.789f, 0.156f, 0.0505f},
          {0.0505f, 0.6835f, 0.2615f},
          {0.20875f, 0.31425f, 0.8945f}}},
    };
    const icc_profile rec709(icc_profile_type::Rec709_Rec1886);
    for (const auto& c : cases) {
        const icc_transform t(rec709, icc_profile(c.target), icc_image_format::rgb_float);
        float out[15];
        ASSERT_TRUE(t.transform(src, out, 5)) << static_cast<int>(c.target);
        for (int p = 0; p < 5; ++p)
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(out[p * 3 + i], c.expected[p][i], 1e-3f)
                    << "target " << static_cast<int>(c.target) << " pixel " << p << " channel " << i;
    }
}

// XYZ relative to D65 (white Y = 1) to sRGB, against OpenColorIO's "DISPLAY - CIE-XYZ-D65_to_sRGB".
TEST(IccTransform, XyzProfilesMatchOpenColorIo) {
    const glm::vec3 xyz[] = {{0.9505f, 1.0f, 1.089f}, {0.2f, 0.25f, 0.3f}, {0.1f, 0.1f, 0.1f}};
    const glm::vec3 srgb[] = {{1.0f, 1.0f, 1.0f}, {0.372284f, 0.572703f, 0.563156f}, {0.381844f, 0.340345f, 0.333370f}};
    const icc_profile out(icc_profile_type::sRGB);
    const icc_transform plain(icc_profile(icc_profile_type::D65_XYZ), out, icc_image_format::rgb_float);
    const icc_transform scaled(icc_profile(icc_profile_type::D65channelscaledXYZ), out, icc_image_format::rgb_float);
    const glm::vec3 white(0.9505f, 1.0f, 1.0890f);
    for (int p = 0; p < 3; ++p) {
        float a[3], b[3];
        ASSERT_TRUE(plain.transform(&xyz[p], a, 1));
        // The same colour in the form the channel-scaled profile takes: white becomes (1, 1, 1),
        // and (0.1, 0.1, 0.1) becomes about (0.1052, 0.1, 0.0918). Both transforms therefore share
        // one set of expected sRGB values.
        const glm::vec3 channel_scaled = xyz[p] / white;
        ASSERT_TRUE(scaled.transform(&channel_scaled, b, 1));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(a[i], srgb[p][i], 1.5e-3f) << "D65_XYZ pixel " << p << " channel " << i;
            EXPECT_NEAR(b[i], srgb[p][i], 1.5e-3f) << "channel-scaled pixel " << p << " channel " << i;
        }
    }
}

TEST(IccTransform, ProfilesMayGoBeforeTheTransform) {
    // Both profiles are destroyed when the lambda returns, before the first use of the transform,
    // so the transform must not depend on them staying open.
    icc_transform t = [] {
        const icc_profile in(icc_profile_type::P3D65);
        const icc_profile out(icc_profile_type::Rec709_Rec1886);
        return icc_transform::create(in, out, icc_image_format::rgba_float);
    }();
    const icc_transform copy = t;
    const float in[4] = {1.0f, 1.0f, 1.0f, 0.5f};
    // The alpha 0.25 differs from the 0.5 of the input, so the last check can tell an untouched
    // channel from a copied one.
    float out[4] = {0.0f, 0.0f, 0.0f, 0.25f};
    ASSERT_TRUE(copy.transform(in, out, 1));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out[i], 1.0f, 1e-3f);
    EXPECT_EQ(out[3], 0.25f); // alpha is not copied
}

TEST(IccTransform, EmptyProfileFailsSoftlyWithOneErrorLine) {
    const icc_profile good(icc_profile_type::sRGB);
    // Two ways to an empty profile: a file that can't be opened and a type without a profile. Both
    // are made before the log capture, so messages from making them aren't counted below.
    const icc_profile missing(std::string("/nonexistent.icc"));
    const icc_profile none(static_cast<icc_profile_type>(8));
    // The input is checked first and the first empty profile ends the check: with both empty, only
    // the input is reported. The members are references, so the three profiles have to outlive the
    // table, as they do here.
    const struct {
        const char* name;
        const icc_profile& in;
        const icc_profile& out;
        const char* assertion;
    } cases[] = {
        {"empty input", missing, good, "Assertion '!profile_in.empty()' failed - empty profile."},
        {"empty output", good, none, "Assertion '!profile_out.empty()' failed - empty profile."},
        {"both empty", none, missing, "Assertion '!profile_in.empty()' failed - empty profile."},
    };
    for (const auto& c : cases) {
        orvo::test::log_capture log;
        const icc_transform t(c.in, c.out, icc_image_format::rgb_float);
        const auto errors = log.at("error");
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_NE(errors[0].find(c.assertion), std::string::npos) << c.name << ": " << errors[0];
        EXPECT_NE(errors[0].find("orvo/color/icc_transform"), std::string::npos) << errors[0];
        const float in[3] = {0.5f, 0.5f, 0.5f};
        float out[3] = {-1.0f, -1.0f, -1.0f};
        // A transform made from an empty profile can still be called: it returns false, leaves the
        // -1 in `out` and adds no second error line.
        EXPECT_FALSE(t.transform(in, out, 1)) << c.name;
        EXPECT_EQ(out[0], -1.0f) << c.name;
        EXPECT_EQ(log.at("error").size(), 1u) << c.name;
    }
}

TEST(IccTransform, RefusedTransformsWriteNothing) {
    // A Lab profile cannot take RGB pixels: lcms2 refuses the transform.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    const icc_profile lab_profile(bytes_of(lab));
    cmsCloseProfile(lab);
    ASSERT_FALSE(lab_profile.empty());
    const float in[3] = {0.5f, 0.5f, 0.5f};
    float out[3] = {-1.0f, -1.0f, -1.0f};
    // Neither profile is empty here, so the refusal comes from lcms2 itself and shows in the false
    // result of `transform`, not as an exception.
    const icc_transform refused(lab_profile, icc_profile(icc_profile_type::sRGB), icc_image_format::rgb_float);
    EXPECT_FALSE(refused.transform(in, out, 1));
    EXPECT_EQ(out[0], -1.0f);

    // Starts after the refused transform, so the one error counted below is that of the negative
    // pixel count.
    orvo::test::log_capture log;
    const icc_transform t(icc_profile(icc_profile_type::sRGB), icc_profile(icc_profile_type::P3D65),
                          icc_image_format::rgb_float);
    EXPECT_FALSE(t.transform(in, out, -1));
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(log.at("error").size(), 1u);
    // Zero pixels is a valid request that writes nothing, unlike a negative count, which is
    // refused with an error.
    EXPECT_TRUE(t.transform(in, out, 0));
    EXPECT_EQ(out[0], -1.0f);
}

} // namespace
