// GL objects that belong to one context: passes in the main and a shared secondary context, the
// framebuffer caches of both when a texture goes, the queue's own queries and fences, and the
// geometry vertex stream that replaced the per-slot buffers.
#include "orvo/system/backend_gl/gl_context_state.h"
#include "orvo/system/geometry_builder.h"
#include "orvo/system/globals.h"
#include "tests/system/gl/gl_fixture.h"

namespace orvo::system {
namespace {

using testing::gl_test;
using testing::log_lines;
using rgba = std::array<int, 4>;

constexpr rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};

// A hidden window whose context shares objects with the test window's, as the secondary window's does.
GLFWwindow* make_shared_window() {
    GLFWwindow* w = testing::gl_hidden_window(32, 32, "orvo secondary", testing::gl_test_window());
    glfwMakeContextCurrent(testing::gl_test_window());
    return w;
}

class gl_contexts : public gl_test {
protected:
    void TearDown() override {
        glfwMakeContextCurrent(testing::gl_test_window());
        gl_test::TearDown();
    }

    texture target(int w, int h) { return make_texture(w, h, texture::pixel_format::rgba8_unorm, nullptr, true); }

    texture image_2x2() {
        static const std::uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        return make_texture(2, 2, texture::pixel_format::rgba8_unorm, texels);
    }

    void convert(texture source, texture destination, bool flip_x = false) {
        convert_pass_desc c;
        c.source = source;
        c.destination = destination;
        c.flip_x = flip_x;
        services->render().convert_pass(c);
    }

    void fill(texture destination, const std::array<float, 4>& colour, int rects = 1) {
        geometry_builder b;
        for (int i = 0; i < rects; ++i)
            b.add_rect_filled({0, 0}, {4, 4}, {colour[0], colour[1], colour[2], colour[3]});
        render_pass_geom_desc d;
        d.destination = destination;
        d.load_action = 0;
        services->render().render_pass_geometry(d, b);
    }

    // Runs work in the secondary context on a buffer of its own queue, then comes back to the main
    // context and its frame buffer.
    template <class F>
    void in_secondary(GLFWwindow* w, gl::gl_command_queue& q, F&& work) {
        auto& rs = services->render();
        void* main_cb = rs.command_buffer;
        glfwMakeContextCurrent(w);
        rs.command_buffer = q.new_command_buffer("secondary");
        work();
        q.commit(rs.command_buffer);
        q.wait_idle();
        rs.command_buffer = main_cb;
        glfwMakeContextCurrent(testing::gl_test_window());
    }

    void expect_pixels(texture t, std::initializer_list<std::pair<std::array<int, 2>, rgba>> cases) {
        for (const auto& [at, colour] : cases)
            EXPECT_EQ(rgba_at(t, at[0], at[1]), colour) << "pixel (" << at[0] << ", " << at[1] << ")";
    }
};

TEST_F(gl_contexts, passes_in_the_main_and_the_secondary_context_of_one_frame_both_draw) {
    GLFWwindow* secondary = make_shared_window();
    ASSERT_NE(secondary, nullptr);
    const texture image = image_2x2();
    const texture a = target(2, 2), b = target(2, 2), c = target(4, 4), d = target(4, 4);
    {
        glfwMakeContextCurrent(secondary);
        gl::gl_command_queue secondary_queue; // made with its context current, as the shell does
        glfwMakeContextCurrent(testing::gl_test_window());

        begin_frame();
        convert(image, a);
        fill(c, {0, 0, 1, 1});
        // Same shaders, formats and pass bits as the main context's passes: only the contexts differ.
        in_secondary(secondary, secondary_queue, [&] {
            convert(image, b, true);
            fill(d, {0, 1, 0, 1});
            convert(image, a); // a target the main context already drew into
        });
        fill(c, {0, 0, 1, 1});
        end_frame();
        queue.wait_idle();

        expect_pixels(a, {{{0, 0}, red}, {{1, 0}, green}, {{0, 1}, blue}, {{1, 1}, white}});
        expect_pixels(b, {{{0, 0}, green}, {{1, 0}, red}, {{0, 1}, white}, {{1, 1}, blue}});
        expect_pixels(c, {{{0, 0}, blue}, {{3, 3}, blue}});
        expect_pixels(d, {{{0, 0}, green}, {{3, 3}, green}});

        gl::gl_context_state* main_state = queue.state();
        gl::gl_context_state* other = secondary_queue.state();
        ASSERT_NE(main_state, nullptr);
        ASSERT_NE(other, nullptr);
        EXPECT_NE(main_state, other);
        EXPECT_EQ(main_state->framebuffers.size(), 2u); // a, c
        EXPECT_EQ(other->framebuffers.size(), 3u);      // b, d, a
        EXPECT_FALSE(other->pipelines.empty());
        EXPECT_FALSE(other->geometry_pipelines.empty());
        glfwMakeContextCurrent(secondary); // the record is released with its context current
    }
    glfwMakeContextCurrent(testing::gl_test_window());
    glfwDestroyWindow(secondary);
    EXPECT_EQ(gl::gl_all_states().size(), 1u);
}

TEST_F(gl_contexts, forgetting_a_texture_reaches_the_framebuffer_cache_of_every_context) {
    GLFWwindow* secondary = make_shared_window();
    ASSERT_NE(secondary, nullptr);
    glfwMakeContextCurrent(secondary);
    auto secondary_queue = std::make_unique<gl::gl_command_queue>();
    glfwMakeContextCurrent(testing::gl_test_window());

    const texture image = image_2x2();
    const texture a = target(2, 2);
    begin_frame();
    convert(image, a);
    in_secondary(secondary, *secondary_queue, [&] { convert(image, a); });
    end_frame();
    queue.wait_idle();

    gl::gl_context_state* other = secondary_queue->state();
    ASSERT_EQ(other->framebuffers.size(), 1u);
    const GLuint secondary_fbo = other->framebuffers.begin()->second;

    services->resources().release(a); // main context current
    EXPECT_TRUE(queue.state()->framebuffers.empty());
    EXPECT_TRUE(other->framebuffers.empty());
    ASSERT_EQ(other->orphaned_framebuffers, std::vector<GLuint>{secondary_fbo});

    // A new texture may get the old name; the secondary context must not meet the old framebuffer.
    const texture b = target(2, 2);
    in_secondary(secondary, *secondary_queue, [&] {
        convert(image, b, true);
        EXPECT_TRUE(other->orphaned_framebuffers.empty());
        EXPECT_EQ(glIsFramebuffer(secondary_fbo), GLboolean{GL_FALSE});
    });
    expect_pixels(b, {{{0, 0}, green}, {{1, 0}, red}});

    glfwMakeContextCurrent(secondary);
    secondary_queue.reset();
    glfwMakeContextCurrent(testing::gl_test_window());
    glfwDestroyWindow(secondary);
}

TEST_F(gl_contexts, a_destroyed_queue_deletes_the_queries_and_fences_of_its_unfinished_buffers) {
    gl::gl_command_buffer_objects open, committed;
    {
        gl::gl_command_queue q; // the test window's context is current
        void* first = q.new_command_buffer("open");
        void* second = q.new_command_buffer("committed");
        q.commit(second);
        open = q.objects_of(first);
        committed = q.objects_of(second);
        ASSERT_NE(committed.fence, nullptr);
        for (const unsigned name : {open.queries[0], open.queries[1], committed.queries[0], committed.queries[1]})
            ASSERT_EQ(glIsQuery(name), GLboolean{GL_TRUE});
    }
    for (const unsigned name : {open.queries[0], open.queries[1], committed.queries[0], committed.queries[1]})
        EXPECT_EQ(glIsQuery(name), GLboolean{GL_FALSE}) << "query " << name;
    EXPECT_EQ(glIsSync(static_cast<GLsync>(committed.fence)), GLboolean{GL_FALSE});
    // The fixture's queue shares the context's record and keeps it.
    EXPECT_NE(queue.state(), nullptr);
    EXPECT_EQ(queue.state()->queues.size(), 1u);
}

TEST_F(gl_contexts, a_queue_that_outlives_its_context_goes_without_touching_the_current_one) {
    GLFWwindow* secondary = make_shared_window();
    ASSERT_NE(secondary, nullptr);
    glfwMakeContextCurrent(secondary);
    auto q = std::make_unique<gl::gl_command_queue>();
    q->new_command_buffer("never committed");
    ASSERT_NE(q->state(), nullptr);
    glfwMakeContextCurrent(testing::gl_test_window());
    glfwDestroyWindow(secondary);

    // Deleting its names here would delete the main context's objects of the same numbers.
    const texture image = image_2x2();
    const texture a = target(2, 2);
    begin_frame();
    convert(image, a);
    end_frame();
    q.reset();
    EXPECT_EQ(testing::count_lines("go with the context"), 1u) << ::testing::PrintToString(log_lines().lines());
    begin_frame();
    convert(image, a, true);
    end_frame();
    expect_pixels(a, {{{0, 0}, green}, {{1, 0}, red}});
}

TEST_F(gl_contexts, geometry_uploads_stream_through_one_buffer_and_leave_the_slots_their_quads) {
    // Each list is about 280 KB, like the scale's; forty frames of them.
    std::vector<texture> targets;
    for (int i = 0; i < 40; ++i)
        targets.push_back(target(4, 4));
    for (int i = 0; i < 40; ++i) {
        begin_frame();
        fill(targets[static_cast<std::size_t>(i)],
             i % 2 ? std::array<float, 4>{1, 0, 0, 1} : std::array<float, 4>{0, 0, 1, 1}, 2200);
        end_frame();
    }
    queue.wait_idle();
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(rgba_at(targets[static_cast<std::size_t>(i)], 2, 2), i % 2 ? red : blue) << "frame " << i;
    EXPECT_EQ(queue.state()->geometry_vertices.size(), gl::gl_stream_buffer::initial_size);
    for (void* p : get_globals()->quad_vertex_buffers) {
        if (const GLuint name = gl::gl_name(p)) {
            GLint64 size = 0;
            glGetNamedBufferParameteri64v(name, GL_BUFFER_SIZE, &size);
            EXPECT_EQ(size, static_cast<GLint64>(gl::quad_vertex_bytes));
        }
    }
}

TEST_F(gl_contexts, passes_of_one_frame_that_wrap_the_stream_each_keep_their_own_vertices) {
    // Twenty lists of ~280 KB in one frame, nothing waited for in between: the ring wraps and must
    // wait for the ranges the GPU has not read yet instead of overwriting them.
    const std::array<std::array<float, 4>, 3> colours{{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}};
    const std::array<rgba, 3> expected{red, green, blue};
    std::vector<texture> targets;
    for (int i = 0; i < 20; ++i)
        targets.push_back(target(4, 4));
    begin_frame();
    for (int i = 0; i < 20; ++i)
        fill(targets[static_cast<std::size_t>(i)], colours[static_cast<std::size_t>(i % 3)], 2200);
    // One list larger than half the stream moves it to a larger buffer.
    const texture big = target(4, 4);
    fill(big, {1, 1, 1, 1}, 20000);
    end_frame();
    queue.wait_idle();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(rgba_at(targets[static_cast<std::size_t>(i)], 1, 1), expected[static_cast<std::size_t>(i % 3)])
            << "pass " << i;
    EXPECT_EQ(rgba_at(big, 1, 1), white);
    EXPECT_GT(queue.state()->geometry_vertices.size(), gl::gl_stream_buffer::initial_size);
}

} // namespace
} // namespace orvo::system
