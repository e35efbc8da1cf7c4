// Loading PNG, JPEG, deflate TIFF (8- and 16-bit, predictor 2, in strips and in tiles), half EXR and
// float EXR files at 1080p, 4K and 8K, and 4K TIFFs of every layout (by oiiotool, ImageMagick and
// tiffcp), through
// load(path) against the image library's own read_image of the same file (all channels; 8-bit files
// as UINT8, 16-bit TIFF as UINT16, half and float EXR as FLOAT), and the channel conversion of a 4K
// RGB image against memcpy.
//
// Both reads get memory of the same kind. The _fresh cases give each read memory never touched
// before: ours loads after the kept buffer is dropped, the library reads into a mapping of its own,
// as the allocator hands out large blocks. The others give each read the memory of its previous
// read: ours reuses the kept buffer, the library a buffer kept between its reads. Each iteration
// runs both reads, in alternating order, after one round that is not counted (it warms the file
// cache, the library's plugins and, for the warm cases, the memory) unless the case runs once. The counters are medians of
// process CPU time (every thread) and wall time, in ms, and their ratios (ours over the library's);
// the 8K cases also give their cost over the 4K case of the same format and memory.
// ORVO_BENCH_IMAGE_DIR names a folder for the generated files that is kept between runs. The core
// task manager runs with one worker a hardware thread (ORVO_BENCH_TASK_WORKERS sets the count; 0
// runs none), as in a program that starts it.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <boost/filesystem.hpp>

#include "orvo/core/task_manager.h"
#include "bench/image/bench_folder.h"
#include "orvo/image/image.h"

namespace {

namespace bfs = boost::filesystem;

constexpr int k_w = 3840, k_h = 2160;

const std::string& bench_dir() { return orvo::bench::image_bench_dir("orvo-bench-%%%%"); }

// The core task manager, started once for the load cases and stopped at exit.
struct task_workers {
    task_workers() {
        const char* n = std::getenv("ORVO_BENCH_TASK_WORKERS");
        orvo::core::task_manager::start(n && *n ? std::atoi(n) : INT_MAX);
    }
    ~task_workers() { orvo::core::task_manager::stop(); }
};

void start_task_workers() { static const task_workers workers; }

// A smooth picture of w x h written by oiiotool with `options` (those of its file kind by default),
// made once per folder.
std::string bench_file(const char* ext, const char* type, int w, int h, const std::string& options) {
    std::string tag;
    for (const char ch : options)
        tag += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    const std::string name =
        std::to_string(w) + "x" + std::to_string(h) + "_" + type + (tag.empty() ? "" : "_" + tag) + "." + ext;
    const std::string path = bench_dir() + "/" + name;
    if (!bfs::exists(path)) {
        // "palette": the picture in 256 colours of a map, as ImageMagick writes it.
        const bool palette = options == "palette";
        const std::string written = palette ? name + ".png" : name;
        std::string make = "cd '" + bench_dir() +
                           "' && oiiotool --pattern fill:topleft=0.1,0.2,0.9:"
                           "topright=0.9,0.5,0.1:bottomleft=0.2,0.9,0.3:bottomright=1,1,1 " +
                           std::to_string(w) + "x" + std::to_string(h) + " 3 -d " + type + " " +
                           (palette ? "" : options) + " -o " + written;
        if (palette)
            make += " && convert " + written + " -colors 256 -type palette " + name + " && rm " + written;
        if (std::system(make.c_str()))
            std::fprintf(stderr, "bench: oiiotool failed for %s\n", name.c_str());
    }
    return path;
}

bool our_load(const std::string& path) {
    orvo::image::image img;
    const bool ok = img.load(path);
    benchmark::DoNotOptimize(img.get_pixels());
    return ok;
}

// Memory for the library's read: a new mapping, unmapped after the read, or the buffer of its
// previous read.
class library_memory {
public:
    explicit library_memory(bool fresh) : fresh_(fresh) {}
    library_memory(const library_memory&) = delete;
    library_memory& operator=(const library_memory&) = delete;
    ~library_memory() { release(); }

    std::uint8_t* get(std::size_t bytes) {
        if (fresh_ || bytes > bytes_) {
            release();
            void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (at == MAP_FAILED)
                throw std::bad_alloc();
            data_ = static_cast<std::uint8_t*>(at);
            bytes_ = bytes;
        }
        return data_;
    }
    // After a read: a fresh buffer goes back to the system.
    void done() {
        if (fresh_)
            release();
    }

private:
    void release() {
        if (data_)
            munmap(data_, bytes_);
        data_ = nullptr;
        bytes_ = 0;
    }
    bool fresh_;
    std::uint8_t* data_ = nullptr;
    std::size_t bytes_ = 0;
};

bool library_read(const std::string& path, library_memory& memory) {
    auto in = OIIO::ImageInput::open(path);
    if (!in)
        return false;
    const OIIO::ImageSpec& spec = in->spec();
    const bool is_float = spec.format == OIIO::TypeDesc::HALF || spec.format == OIIO::TypeDesc::FLOAT ||
                          spec.format == OIIO::TypeDesc::DOUBLE;
    const OIIO::TypeDesc type = is_float                                ? OIIO::TypeDesc::FLOAT
                                : spec.format == OIIO::TypeDesc::UINT16 ? OIIO::TypeDesc::UINT16
                                                                        : OIIO::TypeDesc::UINT8;
    std::uint8_t* buf = memory.get(std::size_t(spec.width) * spec.height * spec.nchannels * type.size());
    const bool ok = in->read_image(0, 0, 0, spec.nchannels, type, buf);
    benchmark::DoNotOptimize(buf);
    in->close();
    memory.done();
    return ok;
}

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct cost {
    double cpu = 0, wall = 0;
};

template <typename F>
cost timed(F&& f, bool& ok) {
    const double c0 = process_cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    ok = f();
    const auto w1 = std::chrono::steady_clock::now();
    return {process_cpu_seconds() - c0, std::chrono::duration<double>(w1 - w0).count()};
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Medians of the 4K cases, by format, for the 8K cases' step counters.
std::map<std::string, cost>& medians_4k() {
    static std::map<std::string, cost> m;
    return m;
}

// fresh: both reads get memory never touched before; otherwise the memory of their previous read.
void compare_loads(benchmark::State& state, const std::string& key, const std::string& path, bool fresh, int w) {
    library_memory memory(fresh);
    const auto ours_once = [&] {
        if (fresh)
            orvo::image::pixel_storage::drop_spare();
        bool ok = false;
        const cost c = timed([&] { return our_load(path); }, ok);
        return std::pair(c, ok);
    };
    const auto library_once = [&] {
        bool ok = false;
        const cost c = timed([&] { return library_read(path, memory); }, ok);
        return std::pair(c, ok);
    };
    // A case that runs once (the test run) has no round that is not counted.
    if (state.max_iterations > 1 && (!ours_once().second || !library_once().second)) {
        state.SkipWithError("load failed");
        return;
    }
    std::vector<double> ours_cpu, ours_wall, lib_cpu, lib_wall;
    bool ours_first = true;
    for (auto _ : state) {
        std::pair<cost, bool> ours, lib;
        if (ours_first) {
            ours = ours_once();
            lib = library_once();
        } else {
            lib = library_once();
            ours = ours_once();
        }
        ours_first = !ours_first;
        if (!ours.second || !lib.second) {
            state.SkipWithError("load failed");
            break;
        }
        state.SetIterationTime(ours.first.wall);
        ours_cpu.push_back(ours.first.cpu);
        ours_wall.push_back(ours.first.wall);
        lib_cpu.push_back(lib.first.cpu);
        lib_wall.push_back(lib.first.wall);
    }
    const cost o{median(ours_cpu), median(ours_wall)}, l{median(lib_cpu), median(lib_wall)};
    state.counters["ours_cpu_ms"] = o.cpu * 1e3;
    state.counters["lib_cpu_ms"] = l.cpu * 1e3;
    state.counters["cpu_ratio"] = l.cpu > 0 ? o.cpu / l.cpu : 0;
    state.counters["ours_wall_ms"] = o.wall * 1e3;
    state.counters["lib_wall_ms"] = l.wall * 1e3;
    state.counters["wall_ratio"] = l.wall > 0 ? o.wall / l.wall : 0;
    const std::string family = key + (fresh ? "_fresh" : "");
    if (w == 3840)
        medians_4k()[family] = o;
    if (w == 7680)
        if (const auto it = medians_4k().find(family); it != medians_4k().end() && it->second.cpu > 0) {
            state.counters["cpu_8k_over_4k"] = o.cpu / it->second.cpu;
            state.counters["wall_8k_over_4k"] = o.wall / it->second.wall;
        }
}

void load_vs_library(benchmark::State& state, const char* key, const char* ext, const char* type, bool fresh,
                     const char* options = "") {
    start_task_workers();
    const int w = int(state.range(0)), h = int(state.range(1));
    compare_loads(state, key, bench_file(ext, type, w, h, options), fresh, w);
}

// A 4K TIFF made by `tool` ("oiiotool" or "convert") with `options`: oiiotool's from its pattern,
// ImageMagick's from oiiotool's 16-bit PNG of it. Made once per folder.
std::string tiff_layout_file(const char* key, const char* tool, const char* options) {
    const std::string dir = bench_dir();
    const std::string path = dir + "/layout_" + key + ".tif";
    if (bfs::exists(path))
        return path;
    const std::string tool_s = tool;
    std::string make;
    if (tool_s == "oiiotool")
        make = "oiiotool '" + bench_file("tif", "uint16", k_w, k_h, "") + "' " + options + " -o '" + path + "'";
    else
        make = "convert '" + bench_file("png", "uint16", k_w, k_h, "") + "' " + options + " '" + path + "'";
    if (std::system(make.c_str()))
        std::fprintf(stderr, "bench: %s failed for %s\n", tool, path.c_str());
    return path;
}

void tiff_layout(benchmark::State& state, const char* key, const char* tool, const char* options) {
    start_task_workers();
    compare_loads(state, key, tiff_layout_file(key, tool, options), false, k_w);
}

// ORVO_BENCH_ITERATIONS sets the iterations of each load case (default 9; the test run uses 1).
int iterations() {
    const char* n = std::getenv("ORVO_BENCH_ITERATIONS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 9;
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->Args({7680, 4320})->Iterations(iterations());
}

void at_4k(benchmark::internal::Benchmark* b) { b->Iterations(iterations()); }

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

BENCHMARK_CAPTURE(load_vs_library, png, "png", "png", "uint8", false)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_vs_library, jpeg, "jpeg", "jpg", "uint8", false)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The library's own tools write deflate TIFFs with predictor 2 in strips of 32 rows.
BENCHMARK_CAPTURE(load_vs_library, tiff8, "tiff8", "tif", "uint8", false)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_vs_library, tiff16, "tiff16", "tif", "uint16", false)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_vs_library, tiff8_tiles, "tiff8_tiles", "tif", "uint8", false, "--tile 256 256")
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_vs_library, tiff16_tiles, "tiff16_tiles", "tif", "uint16", false, "--tile 256 256")
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_vs_library, exr_half, "exr_half", "exr", "half", false)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_vs_library, exr_float, "exr_float", "exr", "float", false)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Run-length rows, which are checked before the library decodes them.
BENCHMARK_CAPTURE(load_vs_library, sgi, "sgi", "sgi", "uint8", false)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Colour-mapped pixels, whose indices are checked against the map before the library reads them.
BENCHMARK_CAPTURE(load_vs_library, tga_palette, "tga_palette", "tga", "uint8", false, "palette")
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_vs_library, png_fresh, "png", "png", "uint8", true)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_vs_library, jpeg_fresh, "jpeg", "jpg", "uint8", true)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_vs_library, tiff16_fresh, "tiff16", "tif", "uint16", true)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_vs_library, exr_half_fresh, "exr_half", "exr", "half", true)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(load_vs_library, exr_float_fresh, "exr_float", "exr", "float", true)
    ->Apply(sizes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// 0: the direct RGB-to-RGBA loop; 1: flipped, through the eight tasks.
BENCHMARK(convert_rgb_to_rgba)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(memcpy_rgb)->Unit(benchmark::kMillisecond);
// Every TIFF layout at 4K, each against the library's whole read of the same file.
#define ORVO_TIFF_LAYOUT(key, tool, options)                                                                           \
    BENCHMARK_CAPTURE(tiff_layout, key, #key, tool, options)                                                           \
        ->Apply(at_4k)                                                                                                 \
        ->UseManualTime()                                                                                              \
        ->Unit(benchmark::kMillisecond);
ORVO_TIFF_LAYOUT(deflate_p2_strips_8, "oiiotool", "-d uint8 --compression zip")
ORVO_TIFF_LAYOUT(deflate_p2_strips_16, "oiiotool", "-d uint16 --compression zip")
ORVO_TIFF_LAYOUT(deflate_tiles_8, "oiiotool", "-d uint8 --compression zip --tile 64 64")
ORVO_TIFF_LAYOUT(deflate_tiles_16, "oiiotool", "-d uint16 --compression zip --tile 64 64")
ORVO_TIFF_LAYOUT(lzw_strips_8, "oiiotool", "-d uint8 --compression lzw")
ORVO_TIFF_LAYOUT(lzw_strips_16, "oiiotool", "-d uint16 --compression lzw")
ORVO_TIFF_LAYOUT(lzw_tiles_8, "oiiotool", "-d uint8 --compression lzw --tile 64 64")
ORVO_TIFF_LAYOUT(lzw_tiles_16, "oiiotool", "-d uint16 --compression lzw --tile 64 64")
ORVO_TIFF_LAYOUT(uncompressed_strips, "oiiotool", "-d uint8 --compression none")
ORVO_TIFF_LAYOUT(packbits_tiles, "oiiotool", "-d uint8 --compression packbits --tile 64 64")
ORVO_TIFF_LAYOUT(palette_tiles, "convert", "-type Palette -compress zip -define tiff:tile-geometry=64x64")
ORVO_TIFF_LAYOUT(grey4_tiles, "convert", "-colorspace Gray -depth 4 -compress zip -define tiff:tile-geometry=64x64")
ORVO_TIFF_LAYOUT(double_strips, "oiiotool", "-d double --compression zip")
ORVO_TIFF_LAYOUT(cmyk_strips, "convert", "-colorspace CMYK -depth 8 -compress zip")
ORVO_TIFF_LAYOUT(palette_strips, "convert", "-type Palette -compress zip")
ORVO_TIFF_LAYOUT(palette_strips_lzw, "convert", "-type Palette -compress lzw")
ORVO_TIFF_LAYOUT(cmyk_strips_16, "convert", "-colorspace CMYK -depth 16 -compress zip")
ORVO_TIFF_LAYOUT(cmyk_strips_lzw, "convert", "-colorspace CMYK -depth 8 -compress lzw")
ORVO_TIFF_LAYOUT(min_is_white_strips, "convert",
                 "-colorspace Gray -depth 8 -compress zip -define tiff:photometric=min-is-white")
ORVO_TIFF_LAYOUT(min_is_white_strips_16, "convert",
                 "-colorspace Gray -depth 16 -compress lzw -define tiff:photometric=min-is-white")
ORVO_TIFF_LAYOUT(grey12_strips, "convert", "-colorspace Gray -depth 12 -compress zip")
ORVO_TIFF_LAYOUT(signed16_strips, "oiiotool", "-d int16 --compression zip")
ORVO_TIFF_LAYOUT(double_tiles, "oiiotool", "-d double --compression zip --tile 64 64")
