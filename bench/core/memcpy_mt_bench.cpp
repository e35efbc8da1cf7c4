// Bulk copies of 4K frames (3840 x 2160 RGBA, 8-bit and float) against memcpy. Each iteration times
// memcpy and the form under test on the same buffers; "x_memcpy" is memcpy's time over the form's
// (above 1: faster than memcpy).
#include <chrono>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvo/core/memcpy_mt.h"

namespace {

constexpr std::size_t pixels = 3840u * 2160u;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// range(0): bytes per pixel (4 RGBA8, 16 RGBA float); range(1): 0 memcpy, 1 memcpy_mt, 2 memcpy_mt_sse2;
// range(2): threads.
void BM_copy_4k(benchmark::State& state) {
    const std::size_t bytes = pixels * static_cast<std::size_t>(state.range(0));
    const auto form = state.range(1);
    const auto threads = static_cast<std::uint32_t>(state.range(2));
    std::vector<std::uint8_t> src(bytes, 7), dst(bytes, 1); // touched: no page faults in the loop
    double plain = 0.0, tested = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
        plain += seconds_since(start);

        start = std::chrono::steady_clock::now();
        if (form == 1)
            orvo::core::utils::memcpy_mt(dst.data(), src.data(), bytes, threads);
        else if (form == 2)
            orvo::core::utils::memcpy_mt_sse2(dst.data(), src.data(), bytes, threads);
        else
            std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
        const double s = seconds_since(start);
        state.SetIterationTime(s);
        tested += s;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.counters["x_memcpy"] = plain / tested;
}

void forms(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bpp", "form", "threads"});
    for (const int bpp : {4, 16}) {
        b->Args({bpp, 0, 1});
        for (const int threads : {2, 4}) {
            b->Args({bpp, 1, threads});
            b->Args({bpp, 2, threads});
        }
    }
}
BENCHMARK(BM_copy_4k)->Apply(forms)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
