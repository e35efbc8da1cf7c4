// A 256-bin luminance histogram of a 3840x2160 RGBA8 texture: as a compute program on the GL back
// end (dispatch, wait, read the bins back), on the CPU on one thread, and on the CPU split over the
// render system's task manager. Every form computes the same integer luma (54 r + 183 g + 19 b) >> 8,
// and the set-up checks that the three agree. Under Xvfb the GL device is Mesa's llvmpipe, itself a
// multi-threaded CPU rasteriser: there the GPU-over-CPU ratios compare two CPU code paths (JIT-built
// shader threads against the plain loop), not a GPU against a CPU. Run under xvfb-run -a.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <latch>
#include <vector>

#include "bench/system/gl_bench_context.h"
#include "orvo/system/backend.h"
#include "orvo/system/task_manager.h"
#include "shaders/compute_programs.h"

namespace {

using namespace orvo::system;

constexpr int w = 3840, h = 2160;
using histogram = std::array<std::uint32_t, 256>;

void histogram_rows(const std::uint8_t* pixels, int row_begin, int row_end, histogram& bins) {
    const std::uint8_t* p = pixels + static_cast<std::size_t>(row_begin) * w * 4;
    const std::uint8_t* end = pixels + static_cast<std::size_t>(row_end) * w * 4;
    for (; p != end; p += 4)
        ++bins[(54u * p[0] + 183u * p[1] + 19u * p[2]) >> 8];
}

histogram cpu_one_thread(const std::vector<std::uint8_t>& pixels) {
    histogram bins{};
    histogram_rows(pixels.data(), 0, h, bins);
    return bins;
}

histogram cpu_tasks(task_manager& tm, const std::vector<std::uint8_t>& pixels) {
    const int parts = static_cast<int>(std::max<std::size_t>(tm.worker_count(), 1));
    std::vector<histogram> partial(static_cast<std::size_t>(parts), histogram{});
    std::latch done(parts);
    for (int i = 0; i < parts; ++i)
        tm.enqueue("histogram", [&, i] {
            histogram_rows(pixels.data(), h * i / parts, h * (i + 1) / parts, partial[static_cast<std::size_t>(i)]);
            done.count_down();
        });
    done.wait();
    histogram bins{};
    for (const auto& p : partial)
        for (std::size_t b = 0; b < bins.size(); ++b)
            bins[b] += p[b];
    return bins;
}

struct histogram_context {
    bench::gl_bench_context& sys = bench::gl_bench_context::get();
    resource_system* resources = sys.resources.get();
    std::vector<std::uint8_t> pixels;
    texture image;
    compute kernel;
    compute_buffer bins;
    task_manager tasks;
    bool agree = false;

    histogram_context() {
        if (!sys.ok())
            return;
        pixels.resize(static_cast<std::size_t>(w) * h * 4);
        std::uint32_t x = 12345;
        for (auto& b : pixels) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        texture_desc td;
        td.width = w;
        td.height = h;
        td.format = texture::pixel_format::rgba8_unorm;
        td.min_filter = td.mag_filter = 0;
        td.data = pixels.data();
        td.data_size = pixels.size();
        image = resources->new_texture(td);
        init_compute_backend(system_desc{});
        compute_desc cd;
        cd.name = "luminance histogram";
        cd.shader_descs[0] = shaders::luminance_histogram_program_shader_desc();
        kernel = resources->new_compute(cd);
        bins = resources->new_compute_buffer({256 * 4, nullptr, 0});
        tasks.start(INT_MAX);
        if (ok()) {
            const histogram cpu = cpu_one_thread(pixels);
            agree = gpu() == cpu && cpu_tasks(tasks, pixels) == cpu;
        }
    }
    // The GL window outlives this context (it was made first), so the objects go back here.
    ~histogram_context() {
        tasks.stop();
        if (!resources)
            return;
        resources->release(kernel);
        resources->release(bins);
        resources->release(image);
    }
    histogram_context(const histogram_context&) = delete;
    histogram_context& operator=(const histogram_context&) = delete;
    bool ok() const { return sys.ok() && kernel && bins && resources->is_valid(image); }

    histogram gpu() {
        resources->clear_compute_buffer(bins);
        compute_dispatch_group_desc gd;
        gd.textures[0] = image.id;
        const compute_dispatch_group g = resources->new_compute_group(gd);
        compute_dispatch_desc d;
        d.group = g;
        d.textures[0] = 0x01000000; // entry 0 of the group's table
        d.buffers[0] = bins.id;
        d.threadgroup_memory[0] = 256 * 4;
        d.threadgroups[0] = (w + 15) / 16;
        d.threadgroups[1] = (h + 15) / 16;
        d.threads_per_threadgroup[0] = d.threads_per_threadgroup[1] = 16;
        resources->dispatch_compute(kernel, d);
        resources->commit_compute(g, nullptr);
        resources->compute_sync(g);
        histogram out{};
        resources->read_compute_buffer(bins, out.data(), sizeof out, 0);
        // No task manager is published here, so completion does not queue the group's release.
        resources->release(g);
        return out;
    }
};

histogram_context& context() {
    static histogram_context c;
    return c;
}

bool usable(benchmark::State& state, histogram_context& c) {
    if (!c.ok()) {
        state.SkipWithError("no GL 4.5 core context with compute");
        return false;
    }
    if (!c.agree) {
        state.SkipWithError("GPU and CPU histograms differ");
        return false;
    }
    return true;
}

void BM_luminance_histogram_4k_compute(benchmark::State& state) {
    auto& c = context();
    if (!usable(state, c))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.gpu());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(w) * h * 4);
}
BENCHMARK(BM_luminance_histogram_4k_compute)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_luminance_histogram_4k_cpu_one_thread(benchmark::State& state) {
    auto& c = context();
    if (!usable(state, c))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(cpu_one_thread(c.pixels));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(w) * h * 4);
}
BENCHMARK(BM_luminance_histogram_4k_cpu_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_luminance_histogram_4k_cpu_task_manager(benchmark::State& state) {
    auto& c = context();
    if (!usable(state, c))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(cpu_tasks(c.tasks, c.pixels));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(w) * h * 4);
    state.counters["workers"] = static_cast<double>(c.tasks.worker_count());
}
BENCHMARK(BM_luminance_histogram_4k_cpu_task_manager)->Unit(benchmark::kMillisecond)->UseRealTime();

// All three in one loop, so the ratios come from the same conditions: above 1, the compute program
// is that many times faster than the CPU form.
void BM_luminance_histogram_4k_ratio(benchmark::State& state) {
    auto& c = context();
    if (!usable(state, c))
        return;
    double gpu_s = 0.0, one_s = 0.0, tasks_s = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(c.gpu());
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(cpu_one_thread(c.pixels));
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(cpu_tasks(c.tasks, c.pixels));
        const auto t3 = std::chrono::steady_clock::now();
        gpu_s += std::chrono::duration<double>(t1 - t0).count();
        one_s += std::chrono::duration<double>(t2 - t1).count();
        tasks_s += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["cpu_one_thread_over_compute"] = gpu_s > 0.0 ? one_s / gpu_s : 0.0;
    state.counters["cpu_task_manager_over_compute"] = gpu_s > 0.0 ? tasks_s / gpu_s : 0.0;
}
BENCHMARK(BM_luminance_histogram_4k_ratio)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
