// Preparing a loaded 4K picture for the upload: 8-bit RGB, 16-bit RGB and float RGBA samples to
// 8-bit RGBA, against a memcpy of the RGBA bytes. The ratio is the counter "x_memcpy".
#include <chrono>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvo/image/image.h"
#include "standalone/picture_pixels.h"

namespace {

constexpr std::uint16_t width = 3840;
constexpr std::uint16_t height = 2160;

double seconds_of_memcpy() {
    std::vector<std::uint8_t> src(static_cast<std::size_t>(width) * height * 4, 7);
    std::vector<std::uint8_t> dst(src.size());
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Arg: 0 8-bit RGB, 1 16-bit RGB, 2 float RGBA.
void BM_picture_rgba8_4k(benchmark::State& state) {
    const int layout = static_cast<int>(state.range(0));
    orvo::image::image img;
    img.width = width;
    img.height = height;
    img.channels = layout == 2 ? 4 : 3;
    img.bits_per_channel = layout == 0 ? 8 : (layout == 1 ? 16 : 32);
    const std::size_t bytes = static_cast<std::size_t>(width) * height * img.channels * (img.bits_per_channel / 8);
    std::uint8_t* p = img.allocate_pixels(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        p[i] = static_cast<std::uint8_t>(i * 31u);
    }
    if (layout == 2) { // plausible floats in 0..1.2
        auto* f = reinterpret_cast<float*>(p);
        for (std::size_t i = 0; i < bytes / 4; ++i) {
            f[i] = static_cast<float>(i % 1200) / 1000.0f;
        }
    }
    std::vector<std::uint8_t> scratch;
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(hyc::picture_rgba8(img, scratch).data());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        total += s;
    }
    const double per = total / static_cast<double>(state.iterations());
    state.counters["x_memcpy"] = per / seconds_of_memcpy();
}
BENCHMARK(BM_picture_rgba8_4k)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
