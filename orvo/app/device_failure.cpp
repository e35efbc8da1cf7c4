/*
 * Turns a failed GLFW start into a headline and a one-sentence cause, and passes both to the fatal
 * error box. Each cause builder takes GLFW's pending error text; the context one then opens hidden
 * probe windows to learn which OpenGL version the driver gives.
 */
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>

#include "orvo/app/device_failure.h"

#include <cstdio>
#include <cstdlib>

#include "orvo/app/fatal_error.h"
#include "orvo/core/string_utils.h"

namespace orvo::shell {
namespace {

// GLFW's text for the last error, or empty.
std::string glfw_error_text() {
    // Reading the error also clears it, so a second call returns empty. The text is copied because
    // GLFW owns the pointer.
    const char* text = nullptr;
    glfwGetError(&text);
    return text ? text : "";
}

// The GL_VERSION text of the best context the driver gives without the 4.5 request: a core context
// (a 3.2 request gets the highest core version), else a legacy one. Empty when none can be made.
std::string offered_gl_version() {
    for (const bool core : {true, false}) {
        // Window hints persist between creations: the reset clears the failed 4.5 request, and on
        // the second pass the core profile hints.
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        if (core) {
            glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
            glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
            glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
            glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        }
        GLFWwindow* probe = glfwCreateWindow(16, 16, "", nullptr, nullptr);
        if (!probe)
            continue;
        // glGetString answers only for a current context, and its text is copied before that
        // context is destroyed.
        glfwMakeContextCurrent(probe);
        const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        std::string text = version ? version : "";
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(probe);
        if (!text.empty())
            return text;
    }
    return {};
}

// Whether a GL_VERSION text starts with a version of 4.5 or later.
bool at_least_4_5(const std::string& version) {
    // "4.6 (Core Profile)" reads as 4 and 6 and passes, "3.3" fails, and text that does not start
    // with two dotted numbers counts as too old.
    int major = 0, minor = 0;
    if (std::sscanf(version.c_str(), "%d.%d", &major, &minor) != 2)
        return false;
    return major > 4 || (major == 4 && minor >= 5);
}

} // namespace

device_failure no_display_cause() {
    device_failure failure{"Could not open the X display!", {}};
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        failure.cause = "DISPLAY is not set: there is no X display to open.";
        return failure;
    }
    const std::string detail = glfw_error_text();
    failure.cause = core::string_utils::string_format_to("The X display \"{}\" cannot be reached{}{}{}.", display,
                                                         detail.empty() ? "" : " (", detail, detail.empty() ? "" : ")");
    return failure;
}

device_failure no_context_cause() {
    device_failure failure{"Could not create an OpenGL 4.5 core context!", {}};
    // Must be read before the probes, whose own failures would replace the error of the 4.5
    // window.
    const std::string detail = glfw_error_text();
    const std::string offered = offered_gl_version();
    // With "3.3" offered the cause names that version. With "4.6" the version is not the obstacle,
    // so GLFW's text is shown, or the offered version when GLFW gave none.
    if (offered.empty())
        failure.cause = "OpenGL 4.5 core is required; the driver offers no OpenGL context on this display.";
    else if (!at_least_4_5(offered))
        failure.cause = "OpenGL 4.5 core is required; the driver offers OpenGL " + offered + ".";
    else
        failure.cause = "No OpenGL 4.5 core context could be created (" + (detail.empty() ? offered : detail) + ").";
    return failure;
}

void no_gl_device(const device_failure& failure) {
    fatal_error("System Error", (failure.what + "\n\n").c_str(), failure.cause);
}

} // namespace orvo::shell
