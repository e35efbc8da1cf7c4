// Reading a 64-point `.cube` file with the line reader, the memory-mapped reader and from the
// cache file, against one fread of the same bytes; smoothing 33- and 64-point tables on the
// calling thread alone and with the core task manager's workers.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvo/color/lut.h"
#include "orvo/color/lut_cache.h"
#include "orvo/color/lut_smooth.h"
#include "orvo/core/fs.h"
#include "orvo/core/task_manager.h"
#include "orvo/core/utils.h"

namespace {

using orvo::color::lut;

// One 64-point file (and its cache) in a private folder, made on first use.
struct cube_file {
    // Must be declared before path, whose initialiser reads it.
    std::string dir = orvo::core::utils::temp_filename();
    std::string path = dir + "/bench64.cube";
    std::size_t bytes = 0;

    // The order matters: the folder must exist before save writes into it, the cache variable must
    // be set before the cached load, and the file must be written before its size is taken. The
    // variable stays set for the whole process.
    cube_file() {
        orvo::fs::create_directories(dir);
        ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
        lut l;
        l.create_identity(64);
        // Scales and offsets the identity so entries are not plain grid steps: entry 7 gains
        // 0.022, and a value of 1 becomes at most 0.93 + 0.044 = 0.974.
        for (std::size_t i = 0; i < l.values.size(); ++i)
            l.values[i] = l.values[i] * 0.93f + 0.011f * static_cast<float>(i % 5);
        lut::save(l.values, 64, path, 3, "bench");
        // Opening at the end makes tellg return the file size, which sizes the fread buffer and
        // feeds the byte rates.
        bytes = static_cast<std::size_t>(std::ifstream(path, std::ios::binary | std::ios::ate).tellg());
        lut cached;
        cached.load_slow(path, true); // writes the cache
    }
    ~cube_file() { orvo::fs::remove_all(dir); }
};

// Built on the first call, which the file benchmarks make before their loops, then shared until
// static destruction removes the folder.
const cube_file& file() {
    static const cube_file f;
    return f;
}

void BM_fread_whole_file(benchmark::State& state) {
    const auto& f = file();
    std::vector<char> buf(f.bytes);
    for (auto _ : state) {
        std::FILE* in = std::fopen(f.path.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(buf.data(), 1, buf.size(), in));
        std::fclose(in);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_fread_whole_file)->Unit(benchmark::kMillisecond);

void BM_load_slow_64(benchmark::State& state) {
    const auto& f = file();
    for (auto _ : state) {
        lut l;
        benchmark::DoNotOptimize(l.load_slow(f.path, false));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_load_slow_64)->Unit(benchmark::kMillisecond);

void BM_load_mmap_64(benchmark::State& state) {
    const auto& f = file();
    for (auto _ : state) {
        lut l;
        benchmark::DoNotOptimize(l.load_mmap(f.path, false));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_load_mmap_64)->Unit(benchmark::kMillisecond);

void BM_load_from_cache_64(benchmark::State& state) {
    const auto& f = file();
    for (auto _ : state) {
        lut l;
        benchmark::DoNotOptimize(l.load_slow(f.path, true));
    }
    // Counts the size of the .cube text, not of the cache, so the rate compares with the other
    // readers.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_load_from_cache_64)->Unit(benchmark::kMillisecond);

// Arguments: N, workers (0: the calling thread alone).
void BM_smooth_lut(benchmark::State& state) {
    const auto n = static_cast<unsigned>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    lut l;
    l.create_identity(n);
    std::vector<float> out(l.values.size());
    // Started before the loop and stopped after it, so thread start-up is untimed and the next
    // case can use another worker count.
    if (workers > 0)
        orvo::core::task_manager::start(workers);
    for (auto _ : state)
        orvo::color::smooth_lut(l.values.data(), out.data(), n, std::uint8_t{3}, 2.0f, 1.0f, 0.3f, 0.1f);
    if (workers > 0)
        orvo::core::task_manager::stop();
    // The added 1 is the calling thread: 8 workers report 9.
    state.counters["threads"] = workers > 0 ? workers + 1 : 1;
}
void smooth_args(benchmark::internal::Benchmark* b) {
    // hardware_concurrency may return 0; the floor of 1 keeps the worker case from repeating the
    // one without workers.
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (const int n : {33, 64})
        for (const int w : {0, all})
            b->Args({n, w});
}
// Wall time, because the default clock counts the main thread's CPU time and would miss the
// workers' share.
BENCHMARK(BM_smooth_lut)->Apply(smooth_args)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
