// A test environment that ends GLFW after the binary's last test (see glfw_teardown.h).
#pragma once

#include <gtest/gtest.h>

#include "tests/support/glfw_teardown.h"

namespace orvo::test {

class glfw_teardown_environment : public ::testing::Environment {
public:
    explicit glfw_teardown_environment(GLFWwindow* window = nullptr) : m_window(window) {}
    void TearDown() override {
        end_glfw(m_window);
        m_window = nullptr;
    }

private:
    GLFWwindow* m_window;
};

} // namespace orvo::test
