// The upload path of a loaded 4K picture, per layout of the loaded record: preparing its pixels
// (picture_rgba); preparing and writing them into a picture texture; and the same with a new texture
// each time, as a load does. The GL rows run on a hidden window (xvfb-run -a) and wait for GL in each
// iteration. Each row against a single-thread memcpy of the uploaded bytes: the counter "x_memcpy".
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/system/gl_bench_context.h"
#include "orvo/image/image.h"
#include "standalone/app_texture_desc.h"
#include "standalone/picture_pixels.h"

namespace {

constexpr std::uint16_t width = 3840;
constexpr std::uint16_t height = 2160;
constexpr std::size_t pixel_count = static_cast<std::size_t>(width) * height;

struct layout {
    std::uint8_t channels;
    std::uint8_t bits;
    orvo::image::ImageFileFormat::image_file_format_t from;
};

// Arg: what the loaders deliver. 0 8-bit RGB (built-in JPEG, BMP readers), 1 8-bit RGBA (image
// library), 2 16-bit RGBA (image library), 3 float RGBA (image library), 4 16-bit RGBA blue first
// (built-in TIFF reader), 5 float RGBA blue first (built-in OpenEXR reader).
constexpr layout layouts[] = {
    {3, 8, orvo::image::ImageFileFormat::jpeg},  {4, 8, orvo::image::ImageFileFormat::oiio},
    {4, 16, orvo::image::ImageFileFormat::oiio}, {4, 32, orvo::image::ImageFileFormat::oiio},
    {4, 16, orvo::image::ImageFileFormat::tiff}, {4, 32, orvo::image::ImageFileFormat::exr},
};

orvo::image::image make_record(const layout& l) {
    orvo::image::image img;
    img.width = width;
    img.height = height;
    img.channels = l.channels;
    img.bits_per_channel = l.bits;
    img.format = l.from;
    const std::size_t samples = pixel_count * l.channels;
    std::uint8_t* p = img.allocate_pixels(samples * (l.bits / 8));
    for (std::size_t i = 0; i < samples; ++i) {
        if (l.bits == 8) {
            p[i] = static_cast<std::uint8_t>(i * 31u);
        } else if (l.bits == 16) {
            const auto v = static_cast<std::uint16_t>(i * 7919u);
            std::memcpy(p + i * 2, &v, 2);
        } else {
            const float v = static_cast<float>(i % 1200) / 1000.0f;
            std::memcpy(p + i * 4, &v, 4);
        }
    }
    return img;
}

// Median of a few single-thread copies of `bytes` warm bytes.
double seconds_of_memcpy(std::size_t bytes) {
    std::vector<std::uint8_t> src(bytes, 7), dst(bytes, 1);
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

std::size_t upload_bytes(const layout& l) { return pixel_count * 4 * (l.bits / 8); }

// Each record and each memcpy baseline is made once and shared by the three families: at 4K, and
// more so in a sanitizer build, making them costs far more than a short run's iterations.
const orvo::image::image& record_of(std::int64_t index) {
    static std::array<std::optional<orvo::image::image>, std::size(layouts)> records;
    std::optional<orvo::image::image>& r = records.at(static_cast<std::size_t>(index));
    if (!r) {
        r.emplace(make_record(layouts[index]));
    }
    return *r;
}

double memcpy_seconds(std::size_t bytes) {
    static std::map<std::size_t, double> baselines;
    const auto [it, fresh] = baselines.try_emplace(bytes, 0.0);
    if (fresh) {
        it->second = seconds_of_memcpy(bytes);
    }
    return it->second;
}

void BM_picture_pixels_4k(benchmark::State& state) {
    const layout& l = layouts[state.range(0)];
    const orvo::image::image& img = record_of(state.range(0));
    std::vector<std::uint8_t> scratch;
    hyc::picture_rgba(img, scratch); // the scratch buffer's pages, as the memcpy's are, are warm
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(hyc::picture_rgba(img, scratch).bytes.data());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        total += s;
    }
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / memcpy_seconds(upload_bytes(l));
}
BENCHMARK(BM_picture_pixels_4k)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Preparing the pixels and writing them into a picture texture of their format (made once).
void BM_picture_upload_4k(benchmark::State& state) {
    auto& gl = orvo::system::bench::gl_bench_context::get();
    if (!gl.ok()) {
        state.SkipWithError("no GL 4.5 core context (run under xvfb-run -a)");
        return;
    }
    const layout& l = layouts[state.range(0)];
    const orvo::image::image& img = record_of(state.range(0));
    std::vector<std::uint8_t> scratch;
    hyc::picture_upload pixels = hyc::picture_rgba(img, scratch);
    orvo::system::texture_desc d = hyc::picture_texture_desc(width, height, pixels.bytes.data(), pixels.bytes.size());
    d.format = pixels.format;
    const orvo::system::texture t = gl.resources->new_texture(d);
    if (!t) {
        state.SkipWithError("texture creation failed");
        return;
    }
    glFinish();
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pixels = hyc::picture_rgba(img, scratch);
        d.data = pixels.bytes.data();
        d.data_size = pixels.bytes.size();
        gl.resources->update_texture(t, d);
        glFinish();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        total += s;
    }
    gl.resources->release(t);
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / memcpy_seconds(upload_bytes(l));
}
BENCHMARK(BM_picture_upload_4k)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole road of load_from_file after the decode: pixels, a new double-buffered picture texture
// with them, glFinish, release. The driver's storage allocation grows with the texture's bytes.
void BM_picture_texture_new_4k(benchmark::State& state) {
    auto& gl = orvo::system::bench::gl_bench_context::get();
    if (!gl.ok()) {
        state.SkipWithError("no GL 4.5 core context (run under xvfb-run -a)");
        return;
    }
    const layout& l = layouts[state.range(0)];
    const orvo::image::image& img = record_of(state.range(0));
    std::vector<std::uint8_t> scratch;
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const hyc::picture_upload pixels = hyc::picture_rgba(img, scratch);
        orvo::system::texture_desc d =
            hyc::picture_texture_desc(width, height, pixels.bytes.data(), pixels.bytes.size());
        d.format = pixels.format;
        const orvo::system::texture t = gl.resources->new_texture(d);
        glFinish();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!t) {
            state.SkipWithError("texture creation failed");
            return;
        }
        gl.resources->release(t);
        state.SetIterationTime(s);
        total += s;
    }
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / memcpy_seconds(upload_bytes(l));
}
BENCHMARK(BM_picture_texture_new_4k)->DenseRange(0, 5)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
