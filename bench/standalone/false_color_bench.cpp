// Mapping rebuild and whole-frame CPU colouring; the frame colouring is also reported against a
// plain one-thread memcpy of the same frame ("x_memcpy": how many copies one colouring costs). The
// colouring runs as in the program: rows split over a task manager with one worker per hardware
// thread.
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvo/system/task_manager.h"
#include "standalone/false_color.h"
#include "standalone/mapping.h"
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

// The program's workers, started once for the colouring cases; `on` false colours on the calling
// thread alone.
void use_workers(bool on) {
    static orvo::system::task_manager tasks;
    if (on && !tasks.is_running()) {
        tasks.start();
    }
    orvo::system::task_manager::ptr = on ? &tasks : nullptr;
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

// Rebuild of the default list with a blur radius.
void BM_mapping_blur(benchmark::State& state) {
    hyc::false_color engine;
    hyc::false_color_settings settings;
    settings.blur = static_cast<int>(state.range(0));
    std::array<float, hyc::mapping_floats> table{};
    for (auto _ : state) {
        engine.process(settings, table.data());
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_mapping_blur)->Arg(8)->Unit(benchmark::kMicrosecond);

// Rebuild of a list of evenly spread gradient handles.
void BM_mapping_handles(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<hyc::indicator_data> list(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        auto& h = list[static_cast<std::size_t>(k)];
        h.pos = 100.0f * static_cast<float>(k) / static_cast<float>(count - 1);
        h.rgba = {static_cast<float>(k % 3) / 2.0f, static_cast<float>(k % 5) / 4.0f, 0.5f, 1.0f};
    }
    const hyc::false_color_settings settings;
    std::array<float, hyc::mapping_floats> table{};
    for (auto _ : state) {
        process_false_color(list, settings, table.data());
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_mapping_handles)->Arg(64)->Unit(benchmark::kMicrosecond);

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
    use_workers(state.range(2) != 0);
    const int mode = static_cast<int>(state.range(0));
    const float opacity = static_cast<float>(state.range(1)) / 100.0f;
    const bool public_entry = state.range(3) != 0;
    const std::string preset = hyc::serialize(hyc::default_sdr_indicators(), {});
    // One engine for every frame, as in the program (its font is made on the first frame).
    hyc::false_color engine;
    hyc::false_color_settings settings;
    settings.mode = mode;
    settings.opacity = opacity;
    engine.colour_buffer(settings, src.data(), dst.data(), frame_w, frame_h, 4, hyc::false_color::uint8);
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (public_entry) {
            // Preset text, temporary engine, table, colouring and burn-in.
            hyc::false_color::process_buffer(preset, src.data(), dst.data(), frame_w, frame_h, 4,
                                             hyc::false_color::uint8);
        } else {
            engine.colour_buffer(settings, src.data(), dst.data(), frame_w, frame_h, 4, hyc::false_color::uint8);
        }
        benchmark::ClobberMemory();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame_bytes));
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / copy;
}
// Arguments: mode, opacity in per cent, task workers (0: the calling thread alone), public entry
// process_buffer with its preset text (1) or colour_buffer on a kept engine (0).
BENCHMARK(BM_process_buffer_rgba8)
    ->Args({0, 100, 1, 0})
    ->Args({0, 50, 1, 0})
    ->Args({2, 100, 1, 0})
    ->Args({4, 100, 1, 0})
    ->Args({0, 100, 1, 1})
    ->Args({0, 100, 0, 0})
    ->Args({0, 50, 0, 0})
    ->Args({2, 100, 0, 0})
    ->Args({4, 100, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
