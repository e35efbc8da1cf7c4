// Full-target and point-grid passes on the GL back end, read back from tiny targets, and the
// frame-completion road to the main thread; render work from another thread is refused.
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "shaders/test_passes.h"
#include "tests/system/gl/gl_fixture.h"

namespace orvo::system {
namespace {

using testing::gl_test;

// Runs render_pass, convert_pass and the frame callbacks on tiny targets, then checks pixels, log
// lines and the global state they leave behind. A test builds shaders with make_shader, fills a
// description, encodes it between begin_frame and end_frame and reads the target with pixel.
// Faulty input is expected to leave one log line and the targets untouched by the refused work.
// Several tests compare exact line counts, so they depend on the log being cleared at set-up or
// just before the step they measure.
class gl_passes : public gl_test {
protected:
    // Shaders are told apart by the address of d, not by its contents, as the stage-sharing test
    // relies on. The handle converts to false when the sources do not compile.
    shader make_shader(const shaders::sg_shader_desc* d, const char* name) {
        shader_desc s;
        s.name = name;
        s.desc = d;
        return services->resources().new_shader(s);
    }
    // Valid for 4-byte formats only, with rows stored from the top without padding: pixel (3, 1)
    // of a 4-wide texture starts at byte (1 * 4 + 3) * 4 = 28. Each call reads back the whole
    // texture.
    std::array<std::uint8_t, 4> pixel(texture t, int x, int y) {
        const auto bytes = read_back(t);
        const int w = services->resources().get_texture_data(t)->desc.width;
        std::array<std::uint8_t, 4> p{};
        std::memcpy(p.data(), bytes.data() + (static_cast<std::size_t>(y) * w + x) * 4, 4);
        return p;
    }
};

// Handed to the shader as raw bytes, so the order and size of the fields must match its uniform
// block: two groups of four floats, 32 bytes. weights[0] scales the first texture and weights[1]
// the second.
struct mix_params {
    float weights[4];
    float bias[4];
};

TEST_F(gl_passes, two_textures_and_a_uniform_block_reach_the_fragment_stage) {
    // tex0: row 0 red, row 1 green; tex1: column 0 black, column 1 blue (2x2, nearest).
    const std::uint8_t a[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    // One texture varies by row and the other by column, so swapped units or a flipped axis would
    // change at least one of the four expected pixels.
    const std::uint8_t b[16] = {0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 255, 255};
    const texture t0 = make_texture(2, 2, texture::pixel_format::rgba8_unorm, a);
    const texture t1 = make_texture(2, 2, texture::pixel_format::rgba8_unorm, b);
    const texture target = make_texture(2, 2, texture::pixel_format::rgba8_unorm, nullptr, true);
    const shader mix = make_shader(shaders::mix_pass_program_shader_desc(), "mix");
    ASSERT_TRUE(mix);

    // Pixel (1, 0) mixes red and blue: 0.5 * 255 gives 128 in red and 1 * 255 gives 255 in blue.
    const mix_params params{{0.5f, 1.0f, 0, 0}, {0.0f, 0.0f, 0.0f, 0.0f}};
    render_pass_desc d;
    d.destination = target;
    d.shader = mix;
    d.load_action = 0;
    // The first member is the texture slot the shader reads, the second the texture bound there.
    d.textures[0] = {0, t0};
    d.textures[1] = {1, t1};
    d.uniforms[0] = {&params, sizeof params};
    begin_frame();
    services->render().render_pass(d);
    end_frame();

    // alpha: 0.5 * 1 + 1 * 1 = 1.5, clamped to 255.
    const struct {
        int x, y;
        std::array<std::uint8_t, 4> rgba;
    } expected[] = {
        {0, 0, {128, 0, 0, 255}}, {1, 0, {128, 0, 255, 255}}, {0, 1, {0, 128, 0, 255}}, {1, 1, {0, 128, 255, 255}}};
    for (const auto& e : expected) {
        const auto p = pixel(target, e.x, e.y);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(p[c], e.rgba[c], 1) << "pixel " << e.x << "," << e.y << " channel " << c;
    }
}

TEST_F(gl_passes, clear_viewport_and_additive_blend_shape_the_output) {
    const std::uint8_t grey[4] = {64, 64, 64, 255};
    const texture src = make_texture(1, 1, texture::pixel_format::rgba8_unorm, grey);
    const texture target = make_texture(4, 4, texture::pixel_format::rgba8_unorm, nullptr, true);
    const shader copy = make_shader(shaders::copy_pass_program_shader_desc(), "copy");
    render_pass_desc d;
    d.destination = target;
    d.shader = copy;
    d.textures[0] = {0, src};
    // The clear covers the whole target although the viewport limits the drawing, so the pixels
    // outside the quarter must come out blue.
    d.load_action = 0;
    d.clear_color = {0.0f, 0.0f, 1.0f, 1.0f};
    d.viewport = {2, 0, 2, 2}; // the top-right quarter: x 2..3, rows 0..1
    begin_frame();
    services->render().render_pass(d);
    // Keeps what the first pass wrote. Clearing again would lose its grey, and red would end at 64
    // instead of 64 + 64 * 1 = 128.
    d.load_action = 1;
    d.blend = true;
    d.blend_mode = 1; // additive: dst + src * src.alpha
    services->render().render_pass(d);
    end_frame();
    EXPECT_EQ(pixel(target, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(target, 1, 3), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    const auto p = pixel(target, 3, 1);
    EXPECT_NEAR(p[0], 128, 1);
    EXPECT_NEAR(p[1], 128, 1);
}

// GL is called on the main thread only: from another thread a pass, a mipmap build or a read-back is
// refused with the resource system's one line, leaves the textures as they were and calls nothing back.
TEST_F(gl_passes, render_work_called_from_another_thread_is_refused_with_one_line) {
    const std::uint8_t grey[4] = {64, 64, 64, 255};
    const std::uint8_t red[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const texture src = make_texture(1, 1, texture::pixel_format::rgba8_unorm, grey);
    // Starts out red while the copy's source is grey, so a pass that ran after all would show in
    // the pixels checked at the end.
    const texture target = make_texture(2, 2, texture::pixel_format::rgba8_unorm, red, true);
    const shader copy = make_shader(shaders::copy_pass_program_shader_desc(), "copy");
    texture_desc chain;
    chain.width = chain.height = 2;
    // Two levels, 2 x 2 and 1 x 1, give generate_mipmap a level to fill, so the refusal is not
    // down to a chain with nothing to build.
    chain.mip_levels = 2;
    chain.data = red;
    chain.data_size = sizeof red;
    chain.label = "chain";
    const texture mipmapped = services->resources().new_texture(chain);
    ASSERT_TRUE(copy && mipmapped);
    render_pass_desc d;
    d.destination = target;
    d.shader = copy;
    d.textures[0] = {0, src};
    d.load_action = 0;
    d.label = "copy";
    std::uint8_t out[16] = {};
    bool downloaded = false;
    struct row {
        const char* who;
        const char* label;
        std::function<void()> call;
    };
    // The calls capture the test's locals by reference. That holds because each thread is joined
    // inside the loop, before any of them goes out of scope.
    const row rows[] = {
        {"render_system::render_pass", "copy", [&] { services->render().render_pass(d); }},
        {"render_system::generate_mipmap", "chain", [&] { services->render().generate_mipmap(mipmapped); }},
        {"render_system::download_texture_data", "",
         [&] {
             services->render().download_texture_data(target, {out, sizeof out}, [&](range) { downloaded = true; });
         }},
    };
    // With a frame open and its command buffers in place, the calling thread is the one thing
    // wrong with these calls.
    begin_frame();
    for (const row& r : rows) {
        testing::log_lines().clear();
        std::thread(r.call).join();
        const auto lines = testing::log_lines().lines();
        // An ASSERT, since lines[0] is read next and must exist.
        ASSERT_EQ(lines.size(), 1u) << r.who << ": " << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], std::string(r.who) +
                                ": native objects are made on the main thread only; refused on "
                                "another thread (label='" +
                                r.label + "')");
    }
    end_frame();
    // Gives a callback queued by mistake the frames it would need to reach the main thread before
    // downloaded is checked.
    for (int i = 0; i < 3; ++i) {
        begin_frame();
        end_frame();
    }
    EXPECT_FALSE(downloaded);
    EXPECT_EQ(services->resources().delete_queue_size(), 0u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(pixel(target, x, y), (std::array<std::uint8_t, 4>{255, 0, 0, 255})) << x << "," << y;
}

TEST_F(gl_passes, point_grid_covers_every_pixel_of_its_grid) {
    const texture target = make_texture(5, 3, texture::pixel_format::rgba8_unorm, nullptr, true);
    const shader grid = make_shader(shaders::point_grid_program_shader_desc(), "grid");
    ASSERT_TRUE(grid);
    // The first two values repeat the grid's size of 5 x 3, and the last four are the yellow
    // expected in each pixel.
    const float params[8] = {5, 3, 0, 0, 1, 1, 0, 1};
    render_pass_desc d;
    d.destination = target;
    d.shader = grid;
    // Draws from the generated point grid instead of a quad. width and height set its size, here 5
    // * 3 = 15 pixels to cover.
    d.vertex_source = 1;
    d.primitive = render_pass_desc::points;
    d.width = 5;
    d.height = 3;
    d.load_action = 0;
    d.uniforms[0] = {params, sizeof params};
    begin_frame();
    services->render().render_pass(d);
    services->render().render_pass(d); // same size: the grid buffer is reused
    end_frame();
    // Two passes of one size must leave one entry; a buffer made per pass would leave two.
    EXPECT_EQ(get_globals()->grid_buffer_map.size(), 1u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(pixel(target, x, y), (std::array<std::uint8_t, 4>{255, 255, 0, 255})) << x << "," << y;
}

TEST_F(gl_passes, completion_callbacks_run_on_the_main_thread_in_a_later_frame) {
    // on_main is combined across callbacks, so a single one on a foreign thread turns it false for
    // good.
    const pthread_t main = ::pthread_self();
    std::vector<std::uint64_t> ran_in;
    bool on_main = true;
    begin_frame();
    const std::uint64_t registered = services->render().frame_index;
    for (int i = 0; i < 3; ++i)
        services->render().on_frame_complete([&] {
            on_main = on_main && ::pthread_equal(::pthread_self(), main);
            ran_in.push_back(services->render().frame_index);
        });
    end_frame();
    // The command buffers are complete after this, yet nothing may have run: completion only hands
    // the callbacks over, and the main thread drains them in the next begin_frame.
    queue.wait_idle();
    EXPECT_TRUE(ran_in.empty());
    begin_frame();
    end_frame();
    // Three entries show that each registration ran and that none ran twice.
    ASSERT_EQ(ran_in.size(), 3u);
    EXPECT_TRUE(on_main);
    for (const std::uint64_t f : ran_in)
        EXPECT_GT(f, registered);
}

TEST_F(gl_passes, faulty_descriptions_skip_the_draw_with_an_error_line) {
    const texture target = make_texture(2, 2, texture::pixel_format::rgba8_unorm, nullptr, true);
    const shader copy = make_shader(shaders::copy_pass_program_shader_desc(), "copy");
    render_pass_desc d;
    d.destination = target;
    d.shader = copy;
    d.load_action = 0;
    d.clear_color = {1, 0, 0, 1};
    d.textures[0] = {17, target}; // beyond the shader's table
    begin_frame();
    services->render().render_pass(d);
    EXPECT_EQ(testing::count_lines("render_pass_backend: texture slot 17 out of range"), 1u);

    // d still carries the released handle, which makes the next pass name a stale shader.
    services->resources().release(copy);
    d.load_action = 0;
    d.clear_color = {0, 1, 0, 1};
    // Drops the bad slot so that the shader is the only fault left in the description.
    d.textures[0] = {};
    services->render().render_pass(d); // stale shader: nothing encoded, not even the clear
    EXPECT_EQ(testing::count_lines(fmt::format("render_pass_backend: missing shader for id={}", copy.id)), 1u);

    // Only the fragment source is replaced, so the failure comes from that stage. The fixture's GL
    // error hook lets compiler messages through without failing the test.
    const shaders::sg_shader_desc broken = [] {
        shaders::sg_shader_desc b = *shaders::copy_pass_program_shader_desc();
        b.fragment_func.source = "#version 450\nthis does not compile\n";
        return b;
    }();
    shader_desc s;
    s.name = "broken";
    s.desc = &broken;
    EXPECT_FALSE(services->resources().new_shader(s));
    end_frame();
    // The first pass drew without the refused binding (an empty unit samples opaque black); the
    // stale-shader pass did not even clear to green.
    EXPECT_EQ(pixel(target, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    // The first pass's slot is still out, since slots come back some frames later, and the
    // stale-shader pass was refused before it took one.
    EXPECT_EQ(get_globals()->quad_slots.available(), 1023u); // one pass took a slot
}

TEST_F(gl_passes, shader_stages_are_compiled_once_and_shared) {
    // Start the cache statistics after the render system's built-in programs.
    system_release_backend();
    // Comes after the release because that call logs a statistics line of its own, which would
    // spoil the count of one at the end.
    testing::log_lines().clear();
    const shader a = make_shader(shaders::copy_pass_program_shader_desc(), "copy");
    // Equal contents at a new address: the resource system sees a new shader, while the stage
    // cache finds the same sources.
    const shaders::sg_shader_desc same_sources = *shaders::copy_pass_program_shader_desc();
    const shader b = make_shader(&same_sources, "copy again");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a, b); // another description pointer is another shader
    shader_data* sa = services->resources().get_shader_data(a);
    shader_data* sb = services->resources().get_shader_data(b);
    EXPECT_EQ(sa->vertex_library, sb->vertex_library); // but the same compiled stages
    EXPECT_NE(sa->program, sb->program);
    const GLuint shared_stage_program = gl::gl_name(sb->program);
    services->resources().release(a); // b keeps its own references to the shared stages
    EXPECT_TRUE(glIsProgram(shared_stage_program));
    system_release_backend();
    // The first shader misses once for its vertex and once for its fragment stage, and the second
    // hits on both, which makes 2 and 2.
    EXPECT_EQ(testing::count_lines("Metal backend cache stats: lib hits=2 misses=2, func hits=2 misses=2"), 1u);
}

TEST_F(gl_passes, gpu_memory_is_reported_once_every_300_seconds_of_passes) {
    // Must read the clock that the back end stamps gpu_memory_report_ns with, as the rows fake an
    // earlier report by subtracting from it.
    const auto steady_ns = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
    const texture t = make_texture(2, 2, texture::pixel_format::rgba8_unorm, nullptr, true);
    auto* g = get_globals();
    const auto pass = [&] {
        convert_pass_desc c;
        c.source = services->render().white_texture;
        c.destination = t;
        begin_frame();
        services->render().convert_pass(c);
        end_frame();
    };
    struct row {
        const char* name;
        std::uint64_t seconds_since_report; // 0: no report yet
        std::size_t lines;
    };
    const row rows[] = {{"first pass starts the clock", 0, 0}, {"299 s", 299, 0}, {"300 s", 300, 1}};
    for (const row& r : rows) {
        testing::log_lines().clear();
        const std::uint64_t before = steady_ns();
        // Sets the last report back in time instead of waiting. The 299 s row leaves one second
        // for the pass to run before the period is really over.
        g->gpu_memory_report_ns = r.seconds_since_report ? before - r.seconds_since_report * 1'000'000'000ull : 0;
        pass();
        EXPECT_EQ(testing::count_lines("GPU Memory: allocated="), r.lines) << r.name;
        // The stamp moves when a report is written or when there was none yet. Between reports it
        // must stay put, or frequent passes would keep pushing the next report away.
        if (r.lines || !r.seconds_since_report) // the period restarts at the pass
            EXPECT_GE(g->gpu_memory_report_ns, before) << r.name;
        else
            EXPECT_LT(g->gpu_memory_report_ns, before) << r.name;
    }
    // Negative starting values make the checks fail if the call leaves an output unset.
    double allocated = -1.0, recommended = -1.0;
    info_gpu_memory_backend(&allocated, &recommended);
    EXPECT_GE(allocated, 0.0);
    // When recommended is 0 there is no limit to compare with, and allocated has to be 0 as well.
    EXPECT_LE(allocated, recommended == 0.0 ? 0.0 : recommended);
    // The globals outlive this test, so the faked time is reset to the state of no report yet.
    g->gpu_memory_report_ns = 0;
}

} // namespace
} // namespace orvo::system
