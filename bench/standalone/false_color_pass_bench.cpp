// The false-colour pass as the application draws it (a picture uploaded as a load uploads it, a
// result target of its size, the uniforms of a frame), current fragment text against the reference
// text of bench/standalone/false_color_reference_shader.cpp, frame by frame in turns in one process:
// 4K and 1080p, 8-bit and float pictures, every mode. Each iteration times one pass of each text,
// each waited for; the order of the two changes every iteration. The iteration time is the current
// text's; "new_over_old" is the ratio of the two sums; "new_cpu_ms" and "old_cpu_ms" are the CPU
// time of the whole process per pass (a software renderer's threads included). Hidden GL window:
// run under xvfb-run -a.
#include <epoxy/gl.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/standalone/false_color_reference_shader.h"
#include "bench/system/gl_bench_context.h"
#include "orvo/image/image.h"
#include "shaders/false_color_shader.h"
#include "standalone/app_texture_desc.h"
#include "standalone/mapping.h"
#include "standalone/picture_pixels.h"

namespace {

namespace sys = orvo::system;

struct picture_size {
    std::uint16_t width, height;
};
constexpr picture_size sizes[] = {{3840, 2160}, {1920, 1080}};
constexpr int formats = 2; // 0 8-bit RGBA, 1 float RGBA

// A picture record as a loader delivers it, with colours spread over every mode's range: 8-bit
// codes, or floats in 0..1.2 (some above white).
orvo::image::image make_record(picture_size s, int format) {
    orvo::image::image img;
    img.width = s.width;
    img.height = s.height;
    img.channels = 4;
    img.bits_per_channel = format == 0 ? 8 : 32;
    img.format = orvo::image::ImageFileFormat::oiio;
    const std::size_t samples = std::size_t(s.width) * s.height * 4;
    std::uint8_t* p = img.allocate_pixels(samples * (format == 0 ? 1 : 4));
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < samples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const std::uint32_t v = seed >> 20; // 0..4095
        if (format == 0) {
            p[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : v >> 4);
        } else {
            const float f = i % 4 == 3 ? 1.0f : static_cast<float>(v) / 3412.5f;
            std::memcpy(p + i * 4, &f, 4);
        }
    }
    return img;
}

struct pass_context {
    sys::bench::gl_bench_context& gl = sys::bench::gl_bench_context::get();
    sys::shader current, reference;
    sys::texture mapping;
    std::array<std::array<sys::texture, formats>, std::size(sizes)> pictures{};
    std::array<sys::texture, std::size(sizes)> targets{};

    pass_context() {
        if (!gl.ok())
            return;
        sys::shader_desc s;
        s.name = "false color";
        s.desc = shaders::false_color_program_shader_desc();
        current = gl.resources->new_shader(s);
        static const shaders::sg_shader_desc reference_desc = [] {
            shaders::sg_shader_desc d = *shaders::false_color_program_shader_desc();
            d.fragment_func.source = bench_reference::false_color_fs_reference_glsl450;
            d.uniform_blocks[0].size = 32;
            d.label = "false_color_reference_shader";
            return d;
        }();
        s.name = "false color reference";
        s.desc = &reference_desc;
        reference = gl.resources->new_shader(s);
        std::vector<float> entries(hyc::mapping_floats);
        for (int i = 0; i < hyc::mapping_entries; ++i) {
            const float v = static_cast<float>(i) / 1023.0f;
            const std::size_t e = std::size_t(i) * 4;
            entries[e + 0] = v;
            entries[e + 1] = 1.0f - v;
            entries[e + 2] = 0.5f;
            entries[e + 3] = i % 3 == 0 ? 0.0f : 1.0f;
        }
        mapping = gl.resources->new_texture(hyc::mapping_texture_desc(entries.data()));
    }

    bool ok() const { return gl.ok() && current && reference && mapping; }

    // The picture and target of a size, made on first use (a 4K float picture takes 133 MB).
    sys::texture picture(std::size_t size, int format) {
        sys::texture& t = pictures.at(size).at(static_cast<std::size_t>(format));
        if (!t) {
            const orvo::image::image record = make_record(sizes[size], format);
            std::vector<std::uint8_t> scratch;
            const hyc::picture_upload pixels = hyc::picture_rgba(record, scratch);
            sys::texture_desc d = hyc::picture_texture_desc(record.get_width(), record.get_height(),
                                                            pixels.bytes.data(), pixels.bytes.size());
            d.format = pixels.format;
            t = gl.resources->new_texture(d);
        }
        return t;
    }
    sys::texture target(std::size_t size) {
        sys::texture& t = targets.at(size);
        if (!t)
            t = gl.resources->new_texture(hyc::result_target_desc(sizes[size].width, sizes[size].height));
        return t;
    }

    // One pass of `program` as a frame of the application encodes it, waited for: wall seconds, and
    // the process's CPU seconds added to `cpu_s`.
    double pass_seconds(sys::shader program, sys::texture from, sys::texture into, int mode, double& cpu_s) {
        const sys::texture_desc& pd = gl.resources->get_texture_data(from)->desc;
        shaders::false_color_fs_params params{};
        params.image_size[0] = static_cast<float>(pd.width);
        params.image_size[1] = static_cast<float>(pd.height);
        params.opacity = 0.8f;
        params.processing_mode = mode;
        params.unorm_bits = hyc::picture_unorm_bits(pd.format);
        sys::render_pass_desc pass;
        pass.destination = into;
        pass.shader = program;
        pass.width = pd.width;
        pass.height = pd.height;
        pass.load_action = 2;
        pass.textures[0] = {0, from};
        pass.textures[1] = {1, mapping};
        pass.uniforms[0] = {&params, sizeof params};
        const double cpu_start = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        void* cb = gl.queue.new_command_buffer("false color pass bench");
        gl.render->command_buffer = cb;
        gl.render->render_pass(pass);
        gl.queue.wait_until_completed(cb);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu_s += process_cpu_seconds() - cpu_start;
        return wall;
    }

    static double process_cpu_seconds() {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    }
};

pass_context& context() {
    static pass_context c;
    return c;
}

// Args: size (0 4K, 1 1080p), format (0 8-bit, 1 float), mode 0..4.
void BM_false_color_pass_current_against_reference(benchmark::State& state) {
    pass_context& c = context();
    if (!c.ok()) {
        state.SkipWithError("no GL 4.5 core context or a pass program failed (run under xvfb-run -a)");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    const int format = static_cast<int>(state.range(1));
    const int mode = static_cast<int>(state.range(2));
    const sys::texture from = c.picture(size, format);
    const sys::texture into = c.target(size);
    if (!from || !into) {
        state.SkipWithError("picture or target texture creation failed");
        return;
    }
    // Both programs compiled and their first frame drawn before timing.
    double current_cpu = 0.0, reference_cpu = 0.0;
    c.pass_seconds(c.reference, from, into, mode, reference_cpu);
    c.pass_seconds(c.current, from, into, mode, current_cpu);
    current_cpu = reference_cpu = 0.0;
    double current_s = 0.0, reference_s = 0.0;
    bool current_first = true;
    for (auto _ : state) {
        double now = 0.0;
        if (current_first) {
            now = c.pass_seconds(c.current, from, into, mode, current_cpu);
            reference_s += c.pass_seconds(c.reference, from, into, mode, reference_cpu);
        } else {
            reference_s += c.pass_seconds(c.reference, from, into, mode, reference_cpu);
            now = c.pass_seconds(c.current, from, into, mode, current_cpu);
        }
        current_first = !current_first;
        current_s += now;
        state.SetIterationTime(now);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["new_ms"] = current_s / n * 1e3;
    state.counters["old_ms"] = reference_s / n * 1e3;
    state.counters["new_cpu_ms"] = current_cpu / n * 1e3;
    state.counters["old_cpu_ms"] = reference_cpu / n * 1e3;
    state.counters["new_over_old"] = reference_s > 0.0 ? current_s / reference_s : 0.0;
}
BENCHMARK(BM_false_color_pass_current_against_reference)
    ->ArgNames({"size", "float", "mode"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2, 3, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
