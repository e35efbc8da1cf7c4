// A hidden GLFW window with a GL 4.5 core context for the GL back end's tests, the render core
// brought up on it, and a frame driver that follows the shell's frame contract. Main thread only.
#pragma once

#include <epoxy/gl.h>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>

#include "orvo/system/backend_gl/gl_device.h"
#include "orvo/system/backend_gl/gl_formats.h"
#include "orvo/system/backend_gl/gl_internal.h"
#include "tests/system/log_capture.h"
#include "tests/system/system_services.h"

namespace orvo::system::testing {

// GL's own reports of misuse fail the running test; compile errors are expected by the tests that feed
// broken sources.
inline void gl_report_errors(GLenum source, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                             const void*) {
    if (source != GL_DEBUG_SOURCE_SHADER_COMPILER &&
        (type == GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_HIGH))
        ADD_FAILURE() << "GL: " << message;
}

// A hidden window with a GL 4.5 core debug context, sharing objects with share's when given. Its
// context is left current, reporting through gl_report_errors. Null when GLFW cannot make one.
inline GLFWwindow* gl_hidden_window(int width, int height, const char* title, GLFWwindow* share) {
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_OPENGL_DEBUG_CONTEXT, GLFW_TRUE);
    GLFWwindow* w = glfwCreateWindow(width, height, title, nullptr, share);
    if (w) {
        glfwMakeContextCurrent(w);
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(gl_report_errors, nullptr);
    }
    return w;
}

// One window for the whole binary: creating contexts under Xvfb is slow.
inline GLFWwindow* gl_test_window() {
    static GLFWwindow* window = [] {
        if (!glfwInit())
            return static_cast<GLFWwindow*>(nullptr);
        // Closed with GLFW at the program's exit (tests/support/program_end.h).
        return gl_hidden_window(64, 64, "orvo gl tests", nullptr);
    }();
    return window;
}

class gl_test : public ::testing::Test {
protected:
    void SetUp() override {
        log_lines().clear();
        if (!gl_test_window())
            GTEST_SKIP() << "no GL 4.5 core context (run under xvfb-run)";
        ASSERT_TRUE(device.init_from_current_context());
        services = std::make_unique<system_services>(services_options{});
        // Start-up stores the shell's device and queue; the services bring none.
        get_globals()->device = &device;
        get_globals()->command_queue = &queue;
        services->render().init();
    }

    void TearDown() override {
        if (!services)
            return;
        queue.wait_idle();
        auto& rs = services->resources();
        services->render().release();
        for (const resource_id id : rs.textures.live_handles())
            rs.release(texture{id});
        for (const resource_id id : rs.gfx_buffers.live_handles())
            rs.release(gfx_buffer{id});
        rs.release_all_shaders();
        services.reset();
        system_release_backend();
        get_globals()->device = nullptr;
        get_globals()->command_queue = nullptr;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // Starts a frame as the shell does: counter, both command buffers, the main-thread drains.
    void begin_frame() {
        auto& rs = services->render();
        rs.frame_index = ++m_frame;
        rs.command_buffer = queue.new_command_buffer("frame");
        rs.async_command_buffer = queue.new_command_buffer("async");
        services->tasks().process_main_thread_queue_pre_frame();
        services->tasks().process_main_thread_queue();
    }

    // Commits async then main; each completion hands its callbacks to the main thread.
    void end_frame() {
        auto& rs = services->render();
        for (void* cb : {rs.async_command_buffer, rs.command_buffer}) {
            queue.add_completed_handler(cb, [](const gl::gl_command_buffer_info& info) {
                if (render_system::ptr)
                    render_system::ptr->process_frame_complete_callbacks_for_buffer(info.command_buffer);
            });
            queue.commit(cb);
        }
        services->resources().process_delete_queue(rs.frame_index);
        queue.wait_for_frame_slot(4);
    }

    texture make_texture(int w, int h, texture::pixel_format f, const void* data = nullptr, bool target = false) {
        texture_desc d;
        d.width = w;
        d.height = h;
        d.format = f;
        d.render_target = target;
        d.data = data;
        d.data_size = data ? resource_system::texture_bytes(d) : 0;
        d.min_filter = d.mag_filter = 0;
        return services->resources().new_texture(d);
    }

    std::vector<std::byte> read_back(texture t, int index = -1) {
        texture_data* slot = services->resources().get_texture_data(t);
        std::vector<std::byte> out(slot ? resource_system::texture_bytes(slot->desc) : 0);
        if (slot) {
            EXPECT_TRUE(gl::gl_read_texture(slot, index < 0 ? slot->current : index, out))
                << ::testing::PrintToString(log_lines().lines());
        }
        return out;
    }

    // The 4 bytes of pixel (x, y) of an rgba8 texture, row 0 first.
    std::array<int, 4> rgba_at(texture t, int x, int y) {
        const auto bytes = read_back(t);
        const int w = services->resources().get_texture_data(t)->desc.width;
        std::array<int, 4> p{};
        for (int c = 0; c < 4; ++c)
            p[static_cast<std::size_t>(c)] = std::to_integer<int>(
                bytes[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4 +
                      static_cast<std::size_t>(c)]);
        return p;
    }

    gl::gl_device device;
    gl::gl_command_queue queue;
    std::unique_ptr<system_services> services;

private:
    std::uint64_t m_frame = 0;
};

} // namespace orvo::system::testing
