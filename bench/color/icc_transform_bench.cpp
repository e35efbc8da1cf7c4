// The ICC transform of a 4K RGBA8 frame through icc_transform against the same lcms2 transform
// called directly.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include "orvo/color/icc_embedded_profiles.h"
#include "orvo/color/icc_profile.h"
#include "orvo/color/icc_transform.h"

namespace {

using namespace orvo::color;

// Measures what icc_transform costs over plain lcms2 on one P3D65 to sRGB conversion. Both
// benchmarks build their transform and the same frame_rgba8() input before the loop, then convert
// the whole frame into a separate buffer each iteration. Items are pixels, so the two rates
// compare directly.
constexpr int frame_pixels = 3840 * 2160;

std::vector<std::uint8_t> frame_rgba8() {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(frame_pixels) * 4);
    for (std::size_t i = 0; i < static_cast<std::size_t>(frame_pixels); ++i) {
        // Multiplying before dividing keeps the integer ramp from collapsing to zero: column 1920
        // gives 1920 * 255 / 3839 = 127, and column 3839 gives 255.
        v[i * 4 + 0] = static_cast<std::uint8_t>(i % 3840 * 255 / 3839);
        v[i * 4 + 1] = static_cast<std::uint8_t>(i / 3840 * 255 / 2159);
        // Steps by 7 modulo 256, so neighbouring pixels differ and lcms2's one-pixel cache cannot
        // serve repeats.
        v[i * 4 + 2] = static_cast<std::uint8_t>((i * 7) & 0xff);
        v[i * 4 + 3] = 255;
    }
    return v;
}

void BM_icc_transform_rgba8(benchmark::State& state) {
    const icc_transform t(icc_profile(icc_profile_type::P3D65), icc_profile(icc_profile_type::sRGB),
                          icc_image_format::rgba_u8);
    const std::vector<std::uint8_t> in = frame_rgba8();
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.transform(in.data(), out.data(), frame_pixels));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frame_pixels);
}
BENCHMARK(BM_icc_transform_rgba8)->Unit(benchmark::kMillisecond);

void BM_lcms2_direct_rgba8(benchmark::State& state) {
    const auto bytes = embedded_icc_profile(icc_profile_type::P3D65);
    cmsHPROFILE in_profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    cmsHPROFILE out_profile = cmsCreate_sRGBProfile();
    // With flags 0, lcms2 skips the extra channel instead of copying it, so alpha in out stays at
    // its initial 0.
    cmsHTRANSFORM t = cmsCreateTransform(in_profile, TYPE_RGBA_8, out_profile, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    const std::vector<std::uint8_t> in = frame_rgba8();
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        cmsDoTransform(t, in.data(), out.data(), frame_pixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frame_pixels);
    cmsDeleteTransform(t);
    cmsCloseProfile(out_profile);
    cmsCloseProfile(in_profile);
}
BENCHMARK(BM_lcms2_direct_rgba8)->Unit(benchmark::kMillisecond);

} // namespace
