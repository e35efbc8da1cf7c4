// The shell's settings for a test run on a real window: a small window, 30 frames per second, the
// layout file in a folder of this process. SecondaryWindow runs non-modal, the main window placed.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "orvo/app/shell_state.h"

namespace orvo::test {

class ShellRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("orvo-shell-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ini_ = (dir_ / "preseteditorimgui.ini").string();
        settings_.title = "Shell Display Test";
        settings_.imgui_ini_path = ini_.c_str();
        settings_.window_width = 320;
        settings_.window_height = 240;
        settings_.preferred_fps = 30;
        settings_.modal = true;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string ini_;
    orvo::app_settings settings_;
};

class SecondaryWindow : public ShellRun {
protected:
    void SetUp() override {
        ShellRun::SetUp();
        settings_.modal = false;
        settings_.window_x = 10;
        settings_.window_y = 10;
    }
};

} // namespace orvo::test
