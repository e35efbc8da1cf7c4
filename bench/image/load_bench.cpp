// Loading 3840x2160 files through load(path) against a bare image-library read of the same file
// (8-bit files as UINT8, half EXR as FLOAT, 16-bit TIFF in its own UINT16), and the channel
// conversion of a 4K RGB image against memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <boost/filesystem.hpp>

#include "orvo/image/image.h"

namespace {

constexpr int k_w = 3840, k_h = 2160;

// Generated once: a smooth 4K picture written by oiiotool as PNG, JPEG, half EXR and 16-bit TIFF.
// Removed when the process ends.
struct bench_folder {
    std::string path;
    ~bench_folder() {
        boost::system::error_code ec;
        boost::filesystem::remove_all(path, ec);
    }
};

const std::string& bench_dir() {
    static const bench_folder dir = [] {
        const auto d = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("orvo-bench-%%%%");
        boost::filesystem::create_directories(d);
        const std::string s = d.string();
        const std::string make = "cd '" + s + "' && oiiotool --pattern fill:topleft=0.1,0.2,0.9:topright=0.9,0.5,0.1:"
                                             "bottomleft=0.2,0.9,0.3:bottomright=1,1,1 3840x2160 3 ";
        if (std::system((make + "-d uint8 -o b.png").c_str()) || std::system((make + "-d uint8 -o b.jpg").c_str()) ||
            std::system((make + "-d half -o b.exr").c_str()) || std::system((make + "-d uint16 -o b16.tif").c_str()))
            std::fprintf(stderr, "bench: oiiotool failed\n");
        return bench_folder{s};
    }();
    return dir.path;
}

void load_path(benchmark::State& state, const char* name) {
    const std::string path = bench_dir() + "/" + name;
    for (auto _ : state) {
        orvo::image::image img;
        if (!img.load(path))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(img.get_pixels());
    }
}

// All channels of the file, as float for half and float files, as 16 bits for 16-bit files, else
// as bytes.
bool bare_read(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    if (!in)
        return false;
    const OIIO::ImageSpec& spec = in->spec();
    const bool is_float = spec.format == OIIO::TypeDesc::HALF || spec.format == OIIO::TypeDesc::FLOAT;
    const OIIO::TypeDesc type = is_float                               ? OIIO::TypeDesc::FLOAT
                                : spec.format == OIIO::TypeDesc::UINT16 ? OIIO::TypeDesc::UINT16
                                                                        : OIIO::TypeDesc::UINT8;
    std::vector<std::uint8_t> buf(std::size_t(spec.width) * spec.height * spec.nchannels * type.size());
    const bool ok = in->read_image(0, 0, 0, spec.nchannels, type, buf.data());
    benchmark::DoNotOptimize(buf.data());
    return ok;
}

void bare_library(benchmark::State& state, const char* name) {
    const std::string path = bench_dir() + "/" + name;
    for (auto _ : state)
        if (!bare_read(path))
            state.SkipWithError("read failed");
}

// Both roads in one loop; "ratio" is load(path) time over the bare read's.
void load_over_library(benchmark::State& state, const char* name) {
    const std::string path = bench_dir() + "/" + name;
    double ours = 0, bare = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            orvo::image::image img;
            if (!img.load(path))
                state.SkipWithError("load failed");
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (!bare_read(path))
            state.SkipWithError("read failed");
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
}

void convert_rgb_to_rgba(benchmark::State& state) {
    std::vector<std::uint8_t> src(std::size_t(k_w) * k_h * 3, 7), dst(std::size_t(k_w) * k_h * 4);
    const bool flip = state.range(0) != 0;
    for (auto _ : state) {
        orvo::image::image::convert<unsigned char, unsigned char>(k_w, k_h, src.data(), 3, dst.data(), 4, flip, false);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(src.size()));
}

void memcpy_rgb(benchmark::State& state) {
    std::vector<std::uint8_t> src(std::size_t(k_w) * k_h * 3, 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(src.size()));
}

} // namespace

BENCHMARK_CAPTURE(load_path, png, "b.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare_library, png, "b.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_path, jpeg, "b.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare_library, jpeg, "b.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_path, exr_half, "b.exr")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare_library, exr_half, "b.exr")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_over_library, png, "b.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_over_library, jpeg, "b.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_path, tiff16, "b16.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bare_library, tiff16, "b16.tif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_over_library, exr_half, "b.exr")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_over_library, tiff16, "b16.tif")->Unit(benchmark::kMillisecond);
// 0: the direct RGB-to-RGBA loop; 1: flipped, through the eight tasks.
BENCHMARK(convert_rgb_to_rgba)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(memcpy_rgb)->Unit(benchmark::kMillisecond);
