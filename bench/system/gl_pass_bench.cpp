// One full-target copy pass over a 3840x2160 RGBA8 texture against a plain GPU texture copy of the
// same size, on a hidden GLFW window (run under xvfb-run -a). Each iteration waits for the GPU.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/system/gl_bench_context.h"
#include "orvo/system/backend.h"
#include "orvo/system/backend_gl/gl_device.h"
#include "orvo/system/backend_gl/gl_formats.h"
#include "orvo/system/globals.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "shaders/test_passes.h"

namespace {

using namespace orvo::system;

// Times a 4K draw through the render system against glCopyImageSubData on the same two textures.
// The first call of context() makes the textures and the shader, and the benchmarks share them, so
// set-up stays outside the timed loops. Each measured step opens a command buffer, issues its work
// and blocks until that buffer has completed, so no two steps overlap on the GPU. A benchmark is
// skipped with an error if the context, the shader or a texture could not be made.
constexpr int w = 3840, h = 2160;

// sys has to stay first: members initialise in declaration order, and the initialisers below read
// from it.
struct pass_bench_context {
    bench::gl_bench_context& sys = bench::gl_bench_context::get();
    resource_system* resources = sys.resources.get();
    render_system* render = sys.render.get();
    gl::gl_command_queue& queue = sys.queue;
    texture source, target;
    shader copy;

    pass_bench_context() {
        if (!sys.ok())
            return;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
        // Bytes run 0, 31, 62, ... and wrap at 256 (i = 9 gives 279 - 256 = 23), so the pattern
        // repeats every 256 bytes, or 64 pixels.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(i * 31);
        texture_desc td;
        td.width = w;
        td.height = h;
        td.min_filter = td.mag_filter = 0;
        td.data = pixels.data();
        td.data_size = pixels.size();
        source = resources->new_texture(td);
        // The target reuses the descriptor for the same size and filters; pointer and size are
        // cleared together because it starts without pixels.
        td.data = nullptr;
        td.data_size = 0;
        td.render_target = true;
        target = resources->new_texture(td);
        shader_desc s;
        s.name = "copy";
        s.desc = shaders::copy_pass_program_shader_desc();
        copy = resources->new_shader(s);
    }
    // sys.ok() is tested first, so the resource system is not asked about textures when there is
    // no context.
    bool ok() const { return sys.ok() && copy && resources->is_valid(source) && resources->is_valid(target); }
};

pass_bench_context& context() {
    static pass_bench_context c;
    return c;
}

void BM_full_target_pass_4k(benchmark::State& state) {
    auto& c = context();
    if (!c.ok()) {
        state.SkipWithError("no GL 4.5 core context");
        return;
    }
    render_pass_desc d;
    d.destination = c.target;
    d.shader = c.copy;
    d.textures[0] = {0, c.source};
    for (auto _ : state) {
        void* cb = c.queue.new_command_buffer("bench");
        // render_pass(d) is given no command buffer, so the new one has to be set here before the
        // call.
        c.render->command_buffer = cb;
        c.render->render_pass(d);
        c.queue.wait_until_completed(cb);
        // Without a running task manager each slot comes back at once.
    }
    // Counts the frame once, 3840 * 2160 * 4 = 33,177,600 bytes per iteration, as the plain copy
    // does, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(w) * h * 4);
}
BENCHMARK(BM_full_target_pass_4k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_plain_texture_copy_4k(benchmark::State& state) {
    auto& c = context();
    if (!c.ok()) {
        state.SkipWithError("no GL 4.5 core context");
        return;
    }
    // Looked up once before the loop, which keeps the handle lookups out of the timing.
    const GLuint src = gl::gl_name(c.resources->get_texture_handle(c.source));
    const GLuint dst = gl::gl_name(c.resources->get_texture_handle(c.target));
    for (auto _ : state) {
        void* cb = c.queue.new_command_buffer("bench copy");
        glCopyImageSubData(src, GL_TEXTURE_2D, 0, 0, 0, 0, dst, GL_TEXTURE_2D, 0, 0, 0, 0, w, h, 1);
        c.queue.wait_until_completed(cb);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(w) * h * 4);
}
BENCHMARK(BM_plain_texture_copy_4k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both in one loop, so the ratio pass / copy comes from the same conditions.
void BM_pass_to_copy_ratio_4k(benchmark::State& state) {
    auto& c = context();
    if (!c.ok()) {
        state.SkipWithError("no GL 4.5 core context");
        return;
    }
    render_pass_desc d;
    d.destination = c.target;
    d.shader = c.copy;
    d.textures[0] = {0, c.source};
    const GLuint src = gl::gl_name(c.resources->get_texture_handle(c.source));
    const GLuint dst = gl::gl_name(c.resources->get_texture_handle(c.target));
    double pass_s = 0.0, copy_s = 0.0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        void* cb = c.queue.new_command_buffer("bench");
        c.render->command_buffer = cb;
        c.render->render_pass(d);
        c.queue.wait_until_completed(cb);
        // t1 ends the pass and starts the copy; the wait just before it keeps the pass's GPU work
        // out of the copy's share.
        auto t1 = std::chrono::steady_clock::now();
        cb = c.queue.new_command_buffer("bench copy");
        glCopyImageSubData(src, GL_TEXTURE_2D, 0, 0, 0, 0, dst, GL_TEXTURE_2D, 0, 0, 0, 0, w, h, 1);
        c.queue.wait_until_completed(cb);
        auto t2 = std::chrono::steady_clock::now();
        pass_s += std::chrono::duration<double>(t1 - t0).count();
        copy_s += std::chrono::duration<double>(t2 - t1).count();
    }
    // A ratio of sums, not a mean of ratios: passes of 2 and 4 ms against copies of 1 and 4 ms
    // give 6 / 5 = 1.2, not 1.5.
    state.counters["pass_over_copy"] = copy_s > 0.0 ? pass_s / copy_s : 0.0;
}
BENCHMARK(BM_pass_to_copy_ratio_4k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
