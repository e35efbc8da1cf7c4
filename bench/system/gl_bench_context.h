// The one hidden GL 4.5 window, device, queue, resource and render system shared by the GL
// benchmarks of this binary (the systems are process-wide, so there is one of each). Main thread.
#pragma once

#include <epoxy/gl.h>

#include <GLFW/glfw3.h>

#include <memory>

#include "orvo/system/backend.h"
#include "orvo/system/backend_gl/gl_device.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"

namespace orvo::system::bench {

struct gl_bench_context {
    GLFWwindow* window = nullptr;
    gl::gl_device device;
    gl::gl_command_queue queue;
    std::unique_ptr<resource_system> resources;
    std::unique_ptr<render_system> render;

    // Null systems when no GL 4.5 core context can be made.
    static gl_bench_context& get() {
        static gl_bench_context c;
        return c;
    }
    bool ok() const { return window && render; }

private:
    gl_bench_context() {
        if (!glfwInit())
            return;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        window = glfwCreateWindow(64, 64, "gl bench", nullptr, nullptr);
        if (!window)
            return;
        glfwMakeContextCurrent(window);
        device.init_from_current_context();
        system_desc d;
        d.device = &device;
        d.command_queue = &queue;
        system_init_backend(d);
        resources = std::make_unique<resource_system>();
        resource_system::ptr = resources.get();
        render = std::make_unique<render_system>();
        render_system::ptr = render.get();
        render->init();
    }
};

} // namespace orvo::system::bench
