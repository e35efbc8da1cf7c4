// The costs of the header guards' walks through load(path): a PNG of 1024 x 1024 with 8000 small
// text chunks before its image data (and the walk of its chunks alone), colour-mapped TGAs at 4K
// and 8K whose indices are looked at before the library reads them, and a 16 x 16 PPM followed by
// 1 GiB of zeros (a sparse file). Counters per load: the bytes the process read ("rchar") and its
// read calls ("syscr"). ORVO_BENCH_IMAGE_DIR names a folder for the generated files that is kept
// between runs.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "orvo/core/regular_file.h"
#include "orvo/image/byte_source.h"
#include "bench/image/bench_folder.h"
#include "orvo/image/image.h"
#include "orvo/image/picture_header.h"

namespace {

namespace bfs = boost::filesystem;

const std::string& bench_dir() { return orvo::bench::image_bench_dir("orvo-guard-bench-%%%%"); }

// A figure of /proc/self/io ("rchar:", "syscr:").
std::uint64_t io_figure(const std::string& key) {
    std::ifstream in("/proc/self/io");
    std::string k;
    std::uint64_t v = 0;
    while (in >> k >> v)
        if (k == key)
            return v;
    return 0;
}

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 255), char((v >> 8) & 255), char(v & 255)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string typed = type + data;
    const auto crc = std::uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())));
    return be32(std::uint32_t(data.size())) + typed + be32(crc);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A smooth 1024 x 1024 RGB PNG with 8000 text chunks of a few bytes after its header.
const std::string& png_with_chunks() {
    static const std::string path = [] {
        const std::string p = bench_dir() + "/chunks.png";
        if (bfs::exists(p))
            return p;
        std::string rows;
        for (int y = 0; y < 1024; ++y) {
            rows += '\0';
            for (int x = 0; x < 1024; ++x)
                rows += {char(x / 4), char(y / 4), char((x + y) / 8)};
        }
        uLongf n = compressBound(uLong(rows.size()));
        std::string idat(n, '\0');
        ::compress(reinterpret_cast<Bytef*>(idat.data()), &n, reinterpret_cast<const Bytef*>(rows.data()),
                   uLong(rows.size()));
        idat.resize(n);
        std::string chunks;
        for (int i = 0; i < 8000; ++i)
            chunks += png_chunk("tEXt", std::string("k\0", 2) + std::to_string(i));
        write_file(p, "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", be32(1024) + be32(1024) + std::string{8, 2, 0, 0, 0}) +
                          chunks + png_chunk("IDAT", idat) + png_chunk("IEND", ""));
        return p;
    }();
    return path;
}

// A colour-mapped TGA of w x h in `colours` colours (ImageMagick writes the colours it uses).
std::string palette_tga(int w, int h, int colours) {
    const std::string p =
        bench_dir() + "/" + std::to_string(w) + "x" + std::to_string(h) + "_" + std::to_string(colours) + ".tga";
    if (!bfs::exists(p)) {
        const std::string make = "cd '" + bench_dir() +
                                 "' && oiiotool --pattern fill:topleft=0.1,0.2,0.9:topright=0.9,0.5,0.1:"
                                 "bottomleft=0.2,0.9,0.3:bottomright=1,1,1 " +
                                 std::to_string(w) + "x" + std::to_string(h) + " 3 -d uint8 -o src.png && convert " +
                                 "src.png -colors " + std::to_string(colours) + " -type palette '" + p +
                                 "' && rm src.png";
        if (std::system(make.c_str()))
            std::fprintf(stderr, "bench: could not make %s\n", p.c_str());
    }
    return p;
}

// A 16 x 16 PPM followed by 1 GiB of zeros, the zeros a hole of the file.
const std::string& ppm_with_tail() {
    static const std::string path = [] {
        const std::string p = bench_dir() + "/tail.ppm";
        std::string bytes = "P6\n16 16\n255\n";
        for (int i = 0; i < 16 * 16 * 3; ++i)
            bytes += char(i & 255);
        write_file(p, bytes);
        if (::truncate(p.c_str(), off_t(1) << 30) != 0)
            std::fprintf(stderr, "bench: could not extend %s\n", p.c_str());
        return p;
    }();
    return path;
}

// Loads `path` once each iteration, with the bytes read and the read calls a load.
void load_counted(benchmark::State& state, const std::string& path) {
    orvo::image::image warm;
    if (!warm.load(path))
        state.SkipWithError("the file does not load");
    const std::uint64_t bytes = io_figure("rchar:"), calls = io_figure("syscr:");
    for (auto _ : state) {
        orvo::image::image img;
        benchmark::DoNotOptimize(img.load(path));
    }
    const double n = double(state.iterations());
    state.counters["read_MB"] = double(io_figure("rchar:") - bytes) / n / 1e6;
    state.counters["read_calls"] = double(io_figure("syscr:") - calls) / n;
}

void png_chunks_load(benchmark::State& state) { load_counted(state, png_with_chunks()); }

// The chunks' walk alone, as the load makes it before any reader starts.
void png_chunks_walk(benchmark::State& state) {
    orvo::fs::regular_file_reader file;
    if (file.open(png_with_chunks()) != orvo::fs::file_refusal::none) {
        state.SkipWithError("cannot open the file");
        return;
    }
    const orvo::image::file_source source(file);
    const std::uint64_t calls = io_figure("syscr:");
    for (auto _ : state)
        benchmark::DoNotOptimize(orvo::image::check_picture_header(orvo::image::header_kind::png, source));
    state.counters["read_calls"] = double(io_figure("syscr:") - calls) / double(state.iterations());
}

void tga_palette_load(benchmark::State& state) {
    load_counted(state, palette_tga(int(state.range(0)), int(state.range(1)), int(state.range(2))));
}

void ppm_tail_load(benchmark::State& state) { load_counted(state, ppm_with_tail()); }

BENCHMARK(png_chunks_load)->Unit(benchmark::kMillisecond);
BENCHMARK(png_chunks_walk)->Unit(benchmark::kMicrosecond);
// 4K and 8K, in 200 colours (the indices are looked at) and 256 (ImageMagick writes the 246 it uses).
BENCHMARK(tga_palette_load)
    ->Args({3840, 2160, 200})
    ->Args({3840, 2160, 256})
    ->Args({7680, 4320, 200})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ppm_tail_load)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
