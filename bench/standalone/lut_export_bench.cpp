// The 64-point .cube export (mapping build, voxel indices, text, atomic write) against one fwrite
// of the same number of bytes. The ratio is the counter "x_fwrite" of the export case.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "orvo/core/fs.h"
#include "orvo/core/utils.h"
#include "standalone/false_color.h"

namespace {

// Owns a temporary folder: the path is set before the constructor body creates it, and the
// destructor removes it with whatever the benchmark wrote there.
struct bench_folder {
    std::string path = orvo::core::utils::temp_filename();
    bench_folder() { orvo::fs::create_directories(path); }
    ~bench_folder() { orvo::fs::remove_all(path); }
};

// The clock spans open, write and close, so the flush that fclose does is counted too.
double seconds_of_fwrite(const std::string& path, const std::string& bytes) {
    const double start = orvo::core::utils::get_wall_clock();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return orvo::core::utils::get_wall_clock() - start;
}

void BM_save_lut_cube_64(benchmark::State& state) {
    bench_folder dir;
    hyc::false_color engine;
    hyc::false_color_settings settings;
    const std::string path = dir.path + "/grade.cube";
    // Made once before the loop and used only for its length, so the plain write moves as many
    // bytes as the cube text holds.
    const std::string same_size(engine.generate_lut_cube(settings, 64).size(), 'x');
    double export_seconds = 0.0, fwrite_seconds = 0.0;
    for (auto _ : state) {
        const double start = orvo::core::utils::get_wall_clock();
        benchmark::DoNotOptimize(engine.save_lut(path, settings, 64));
        export_seconds += orvo::core::utils::get_wall_clock() - start;
        // The baseline runs once per iteration beside the export, but paused, so the reported time
        // excludes it.
        state.PauseTiming();
        fwrite_seconds += seconds_of_fwrite(dir.path + "/plain.bin", same_size);
        state.ResumeTiming();
    }
    // Both sums cover the same iterations, so no division by their count is needed: 0.30 s against
    // 0.10 s gives 3.
    state.counters["x_fwrite"] = export_seconds / fwrite_seconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * same_size.size()));
}
BENCHMARK(BM_save_lut_cube_64)->Unit(benchmark::kMillisecond);

// Builds the same 64-point text in memory without writing a file, for comparison with the export
// row.
void BM_generate_lut_cube_64(benchmark::State& state) {
    hyc::false_color engine;
    hyc::false_color_settings settings;
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.generate_lut_cube(settings, 64));
}
BENCHMARK(BM_generate_lut_cube_64)->Unit(benchmark::kMillisecond);

} // namespace
