// Mapping rebuild and whole-frame CPU colouring; the frame colouring is also reported against a
// plain memcpy of the same frame ("x_memcpy": how many copies one colouring costs).
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "standalone/false_color.h"
#include "standalone/preset_file.h"

namespace {

constexpr int frame_w = 3840;
constexpr int frame_h = 2160;
constexpr std::size_t frame_bytes = static_cast<std::size_t>(frame_w) * frame_h * 4;

const std::vector<std::uint8_t>& test_frame() {
    static const std::vector<std::uint8_t> frame = [] {
        std::vector<std::uint8_t> f(frame_bytes);
        std::mt19937 rng(7);
        for (auto& b : f) {
            b = static_cast<std::uint8_t>(rng());
        }
        return f;
    }();
    return frame;
}

double memcpy_seconds(const std::vector<std::uint8_t>& src, std::vector<std::uint8_t>& dst) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

void BM_process_table(benchmark::State& state) {
    hyc::false_color engine;
    hyc::false_color_settings settings;
    settings.mode = static_cast<int>(state.range(0));
    std::array<float, hyc::mapping_floats> table{};
    for (auto _ : state) {
        engine.process(settings, table.data());
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_process_table)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_memcpy_frame(benchmark::State& state) {
    const auto& src = test_frame();
    std::vector<std::uint8_t> dst(frame_bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes));
}
BENCHMARK(BM_memcpy_frame)->Unit(benchmark::kMillisecond);

void BM_process_buffer_rgba8(benchmark::State& state) {
    const auto& src = test_frame();
    std::vector<std::uint8_t> dst(frame_bytes);
    const double copy = memcpy_seconds(src, dst);
    const int mode = static_cast<int>(state.range(0));
    const std::string preset = hyc::serialize(hyc::default_sdr_indicators(), {});
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (mode == 0) {
            // The public entry: preset text, temporary engine, table, colouring and burn-in.
            hyc::false_color::process_buffer(preset, src.data(), dst.data(), frame_w, frame_h, 4,
                                             hyc::false_color::uint8);
        } else {
            hyc::false_color engine;
            hyc::false_color_settings settings;
            settings.mode = mode;
            engine.colour_buffer(settings, src.data(), dst.data(), frame_w, frame_h, 4, hyc::false_color::uint8);
        }
        benchmark::ClobberMemory();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes));
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / copy;
}
BENCHMARK(BM_process_buffer_rgba8)->Arg(0)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
