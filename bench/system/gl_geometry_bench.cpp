// A scale-sized geometry list (2,000 glyph quads, 400 tick lines, two outlines) refilled and drawn
// into a 512x2048 RGBA8 target with the built-in geometry shader, against the refill alone. Each
// pass iteration waits for the GPU. Run under xvfb-run -a.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/system/gl_bench_context.h"
#include "orvo/system/backend.h"
#include "orvo/system/backend_gl/gl_context_state.h"
#include "orvo/system/backend_gl/gl_device.h"
#include "orvo/system/geometry_builder.h"
#include "orvo/system/globals.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"

namespace {

using namespace orvo::system;

constexpr int target_w = 512, target_h = 2048;

void fill(geometry_builder& b, texture glyphs) {
    b.clear();
    b.add_rect({1, 1}, {target_w - 1.0f, target_h - 1.0f}, {1, 1, 1, 1});
    b.add_rect({2, 2}, {target_w - 2.0f, target_h - 2.0f}, {1, 1, 1, 1});
    for (int i = 0; i < 400; ++i) {
        const float y = 4.0f + static_cast<float>(i) * 5.0f;
        b.add_line({8, y}, {static_cast<float>(40 + (i % 10 == 0 ? 40 : 0)), y}, {1, 1, 1, 0.8f});
    }
    for (int i = 0; i < 2000; ++i) {
        const float x = 100.0f + static_cast<float>(i % 40) * 9.0f, y = 10.0f + static_cast<float>(i / 40) * 40.0f;
        const float u = static_cast<float>(i % 16) / 16.0f;
        b.add_rect_textured({x, y}, {x + 8, y + 14}, {u, 0}, {u + 1.0f / 16.0f, 1}, glyphs);
    }
}

struct geometry_bench_context {
    bench::gl_bench_context& sys = bench::gl_bench_context::get();
    resource_system* resources = sys.resources.get();
    render_system* render = sys.render.get();
    gl::gl_command_queue& queue = sys.queue;
    texture glyphs, target;

    geometry_bench_context() {
        if (!sys.ok())
            return;
        std::vector<std::uint8_t> atlas(256 * 16 * 4, 0xFF);
        texture_desc td;
        td.width = 256;
        td.height = 16;
        td.data = atlas.data();
        td.data_size = atlas.size();
        glyphs = resources->new_texture(td);
        td.width = target_w;
        td.height = target_h;
        td.data = nullptr;
        td.data_size = 0;
        td.render_target = true;
        target = resources->new_texture(td);
    }
    bool ok() const { return sys.ok() && render->geometry_shader && resources->is_valid(target); }
};

geometry_bench_context& context() {
    static geometry_bench_context c;
    return c;
}

void BM_geometry_refill(benchmark::State& state) {
    geometry_builder b;
    const texture glyphs{0x02000001};
    for (auto _ : state) {
        fill(b, glyphs);
        benchmark::DoNotOptimize(b.vertices.data());
    }
    state.counters["draws"] = static_cast<double>(b.draws.size());
}
BENCHMARK(BM_geometry_refill)->Unit(benchmark::kMicrosecond);

void BM_geometry_pass_scale(benchmark::State& state) {
    auto& c = context();
    if (!c.ok()) {
        state.SkipWithError("no GL 4.5 core context");
        return;
    }
    geometry_builder b;
    render_pass_geom_desc d;
    d.destination = c.target;
    d.load_action = 0;
    d.blend = true;
    d.blend_mode = 1;
    for (auto _ : state) {
        fill(b, c.glyphs);
        void* cb = c.queue.new_command_buffer("bench");
        c.render->command_buffer = cb;
        c.render->render_pass_geometry(d, b);
        c.queue.wait_until_completed(cb);
        // Without a running task manager each slot comes back at once.
    }
    state.counters["draws"] = static_cast<double>(b.draws.size());
    state.counters["vertex_bytes"] = static_cast<double>(b.vertices.size() * sizeof(float));
}
BENCHMARK(BM_geometry_pass_scale)->Unit(benchmark::kMillisecond)->UseRealTime();

// GPU bytes kept for vertex uploads: every quad slot's buffer and the context's geometry stream.
double geometry_vertex_bytes() {
    const auto* state = gl::gl_current_state();
    double total = state ? static_cast<double>(state->geometry_vertices.size()) : 0.0;
    for (void* p : get_globals()->quad_vertex_buffers) {
        GLint64 size = 0;
        if (const auto name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(p))) {
            glGetNamedBufferParameteri64v(name, GL_BUFFER_SIZE, &size);
            total += static_cast<double>(size);
        }
    }
    return total;
}

// Resident bytes of the process (on a software rasteriser GPU buffers live there too).
double resident_bytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The scale's pass as the shell's frames run it: one pass per frame, committed, with two frames in
// flight instead of a wait for each. Over 1,100 frames every quad slot has served the list once.
void BM_geometry_pass_scale_frames(benchmark::State& state) {
    auto& c = context();
    if (!c.ok()) {
        state.SkipWithError("no GL 4.5 core context");
        return;
    }
    geometry_builder b;
    fill(b, c.glyphs);
    render_pass_geom_desc d;
    d.destination = c.target;
    d.load_action = 0;
    d.blend = true;
    d.blend_mode = 1;
    for (auto _ : state) {
        c.queue.wait_for_frame_slot(2);
        void* cb = c.queue.new_command_buffer("frame");
        c.render->command_buffer = cb;
        c.render->render_pass_geometry(d, b);
        c.queue.commit(cb);
    }
    c.queue.wait_idle();
    c.render->command_buffer = nullptr;
    state.counters["vertex_bytes"] = static_cast<double>(b.vertices.size() * sizeof(float));
    state.counters["gpu_vertex_bytes"] = geometry_vertex_bytes();
    state.counters["resident_bytes"] = resident_bytes();
}
BENCHMARK(BM_geometry_pass_scale_frames)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1100);

} // namespace
