// Per-value cost of the transfer functions the false-colour tool evaluates per pixel.
#include <vector>

#include <benchmark/benchmark.h>

#include "orvo/color/transfer_functions.h"

namespace {

namespace tf = orvo::color::transfer_functions;

// Times three transfer functions one value at a time over a ramp built before the loop. inputs()
// returns 4096 evenly spaced values with both ends included: index 0 gives 0 and index 4095 gives
// max. Each benchmark picks max to suit its function's input, 10000 or 1000 for nits and 1 for a
// PQ signal, and counts one item per call.
std::vector<float> inputs(float max) {
    std::vector<float> v(4096);
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = max * static_cast<float>(i) / static_cast<float>(v.size() - 1);
    }
    return v;
}

void BM_linear_nits_to_pq(benchmark::State& state) {
    const std::vector<float> in = inputs(10000.0f);
    for (auto _ : state) {
        for (float x : in) {
            // Sinking each result separately stops the compiler from removing the call.
            benchmark::DoNotOptimize(tf::linear_nits_to_pq(x));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_linear_nits_to_pq);

void BM_pq_to_linear_nits(benchmark::State& state) {
    const std::vector<float> in = inputs(1.0f);
    for (auto _ : state) {
        for (float x : in) {
            benchmark::DoNotOptimize(tf::pq_to_linear_nits(x));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_pq_to_linear_nits);

void BM_hlg_display_to_signal_vec3(benchmark::State& state) {
    const std::vector<float> in = inputs(1000.0f);
    for (auto _ : state) {
        for (float x : in) {
            // One item is a whole colour, from black up to (1000, 500, 250).
            benchmark::DoNotOptimize(tf::display_linear_nits_to_hlg_signal(glm::vec3(x, x * 0.5f, x * 0.25f), 1.0f));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_hlg_display_to_signal_vec3);

} // namespace
