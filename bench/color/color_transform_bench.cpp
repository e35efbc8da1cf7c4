// from_rgb and to_rgb of every colour-transform class over a 4K frame of float RGB, called through
// the interface as callers do.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvo/color/color_transform.h"
#include "orvo/color/lab_transform.h"
#include "orvo/color/lch_transform.h"
#include "orvo/color/xyz_transform.h"

namespace {

using namespace orvo::color;

// Times both directions of each transform on one shared frame of 8,294,400 pixels. make() turns
// the benchmark argument into a transform held by its base pointer, and frame() supplies the RGB
// input. BM_from_rgb converts that frame directly, while BM_to_rgb first converts it once,
// untimed, so the inverse gets values in its own space. Setup stays ahead of the state loop, which
// leaves just the per-pixel calls and stores to be measured.
constexpr std::size_t frame_pixels = 3840 * 2160;

// Values 9 to 11 bypass the factory; the others go to create() with the same fixed parameters, so
// runs stay comparable.
std::unique_ptr<color_transform> make(int space) {
    switch (space) {
    case 9: return std::make_unique<xyz_transform>();
    case 10: return std::make_unique<lab_transform>();
    case 11: return std::make_unique<lch_transform>();
    default: return color_transform_utils::create(static_cast<color_space>(space), 0.1f, 0.2f, 0.05f, false, 0.0f);
    }
}

// A deterministic frame of smooth ramps and colours in [0, 1].
const std::vector<glm::vec3>& frame() {
    static const std::vector<glm::vec3> f = [] {
        std::vector<glm::vec3> v(frame_pixels);
        for (std::size_t i = 0; i < v.size(); ++i) {
            // Dividing by 3839 and 2159 makes the last column and row reach 1. Pixel 3839 gives x
            // = 1, y = 0 and blue 0.5.
            const float x = static_cast<float>(i % 3840) / 3839.0f;
            const float y = static_cast<float>(i / 3840) / 2159.0f;
            v[i] = {x, y, 1.0f - 0.5f * (x + y)};
        }
        return v;
    }();
    return f;
}

void BM_from_rgb(benchmark::State& state) {
    const auto t = make(static_cast<int>(state.range(0)));
    const std::vector<glm::vec3>& in = frame();
    std::vector<glm::vec3> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = t->from_rgb(in[i]);
        // Exposing the buffer and clobbering memory keep the compiler from dropping stores that
        // nothing reads.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_to_rgb(benchmark::State& state) {
    const auto t = make(static_cast<int>(state.range(0)));
    const std::vector<glm::vec3>& src = frame();
    std::vector<glm::vec3> in(src.size());
    for (std::size_t i = 0; i < src.size(); ++i)
        in[i] = t->from_rgb(src[i]);
    std::vector<glm::vec3> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = t->to_rgb(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// Argument: the colour_space value (9 to 11 constructed directly).
BENCHMARK(BM_from_rgb)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_to_rgb)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);

} // namespace
