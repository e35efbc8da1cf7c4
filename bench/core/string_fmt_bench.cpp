// Formatting into the shared ring against a heap-allocating fmt::format.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "orvo/core/string_utils.h"

// Times three ways of building the same message, two through string_utils and one through
// fmt::format, with a counter that changes the text on each iteration.
static void BM_string_format_to_ring(benchmark::State& state) {
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            orvo::core::string_utils::string_format_to("frame {} of {}: {:.3f} ms", i++, 1000, 16.6));
}
BENCHMARK(BM_string_format_to_ring);

static void BM_string_fmt_ring(benchmark::State& state) {
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(orvo::core::string_utils::string_fmt("frame %d of %d: %.3f ms", i++, 1000, 16.6));
}
BENCHMARK(BM_string_fmt_ring);

// The shortest result, "frame 0 of 1000: 16.600 ms", has 26 characters, too long for the usual
// small-string buffer.
static void BM_fmt_format_heap(benchmark::State& state) {
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(fmt::format("frame {} of {}: {:.3f} ms", i++, 1000, 16.6));
}
BENCHMARK(BM_fmt_format_heap);
