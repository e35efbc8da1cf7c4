// A small application for the shell's display tests and smoke run: paints the window in four
// coloured quadrants (and what a test adds over them), keeps one ImGui window (so there is a layout to save), records the order of
// its calls, registers a completion callback, asks for a screenshot and quits after a set number of
// frames (0 = never). Main thread, like every orvo::app.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "orvo/app/app.h"
#include "orvo/app/gl_frame.h"
#include "orvo/app/imgui/os_menu.h"
#include "orvo/app/shell_state.h"
#include "orvo/core/utils.h"
#include "orvo/system/render_system.h"

namespace orvo::test {

// Quadrant colours, in ImGui's packing (alpha high, then blue, green, red).
inline constexpr ImU32 quadrant_colors[4] = {0xff0000ffu /*red*/, 0xff00ff00u /*green*/, 0xffff0000u /*blue*/,
                                             0xffffffffu /*white*/};

class shell_test_app : public orvo::app {
public:
    std::uint64_t quit_after_frames = 0;
    std::uint64_t callback_frame = 3;   // frame whose completion callback is recorded
    std::uint64_t screenshot_frame = 0; // 0 = none
    double redraw_period = 0.0;         // redraw_on_demand_seconds(); 0 = every frame

    std::vector<std::string> events;
    std::vector<std::chrono::steady_clock::time_point> draw_times;
    std::uint64_t callback_ran_in_frame = 0;
    bool callback_on_main_thread = false;
    std::uint64_t screenshot_delivered_frame = 0;
    std::uint64_t screenshot_delivered_in_frame = 0;
    std::vector<std::uint8_t> screenshot_pixels;
    int screenshot_width = 0;
    int screenshot_height = 0;
    // The screenshot texture's recorded format and what get_pixel_fmt() answered when it arrived.
    orvo::system::texture::pixel_format screenshot_format{};
    orvo::system::texture::pixel_format reported_format{};

    // Secondary-window state the application keeps, and what the shell told it, in order.
    std::string secondary_geometry;
    bool secondary_open = false;
    bool secondary_hide_titlebar = false;
    std::vector<std::string> secondary_events;
    std::uint64_t secondary_frames = 0;
    std::uint64_t secondary_frames_outside_draw_mutex = 0;
    bool in_main_draw = false;
    std::uint64_t interleaved_frames = 0;
    // Work run at the start of the main frame with that number.
    std::map<std::uint64_t, std::function<void(shell_test_app&)>> at_frame;
    // Work run in order, each at the start of the first main frame in which its condition holds (no
    // condition: the next frame); the run quits after the last one. quit_after_frames still ends a
    // run whose condition never comes.
    struct step {
        std::function<bool()> ready;
        std::function<void(shell_test_app&)> run;
    };
    std::vector<step> steps;
    std::size_t next_step = 0;
    // Drawn over the quadrants every frame when set.
    std::function<void(ImDrawList*)> paint;
    // Interface drawn every frame after the probe window when set.
    std::function<void(shell_test_app&)> ui;

    void set_secondary_window_enabled(bool on) override { secondary_events.push_back(on ? "enabled" : "disabled"); }
    void save_secondary_window_geometry(const std::string& text) override {
        secondary_geometry = text;
        secondary_events.push_back("geometry " + text);
    }
    std::string get_secondary_window_geometry() const override { return secondary_geometry; }
    void save_secondary_window_open(bool open) override {
        secondary_open = open;
        secondary_events.push_back(open ? "open true" : "open false");
    }
    bool get_secondary_window_open() const override { return secondary_open; }
    void save_secondary_window_hide_titlebar(bool hide) override { secondary_hide_titlebar = hide; }
    bool get_secondary_window_hide_titlebar() const override { return secondary_hide_titlebar; }
    void sync_config_now() override { secondary_events.push_back("sync"); }
    double redraw_on_demand_seconds() const override { return redraw_period; }

    void draw_secondary() override {
        ++secondary_frames;
        if (in_main_draw)
            ++interleaved_frames;
        // Another thread cannot take the draw mutex while this frame runs.
        if (std::async(std::launch::async, [] {
                const bool got = orvo::shell::g_draw_mutex.try_lock();
                if (got)
                    orvo::shell::g_draw_mutex.unlock();
                return got;
            }).get())
            ++secondary_frames_outside_draw_mutex;
        ImGui::SetNextWindowPos(ImVec2(2, 2), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(8, 8), ImGuiCond_Always);
        ImGui::Begin("SecondaryProbe", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImGui::End();
    }

    bool on_entry() override {
        events.push_back("on_entry");
        return true;
    }
    void on_exit() override { events.push_back("on_exit"); }
    bool init() override {
        events.push_back("init");
        return true;
    }
    void shutdown() override {
        events.push_back("shutdown");
        ImGui::OsMenuShutDown();
    }

    void draw() override {
        const std::uint64_t frame = get_frame_count();
        in_main_draw = true;
        if (auto it = at_frame.find(frame); it != at_frame.end())
            it->second(*this);
        if (next_step < steps.size() && (!steps[next_step].ready || steps[next_step].ready())) {
            steps[next_step++].run(*this);
            if (next_step == steps.size())
                quit();
        }
        if (events.back() != "draw")
            events.push_back("draw");
        draw_times.push_back(std::chrono::steady_clock::now());

        const ImVec2 size = ImGui::GetIO().DisplaySize;
        const float hw = size.x / 2, hh = size.y / 2;
        ImDrawList* bg = ImGui::GetBackgroundDrawList();
        bg->AddRectFilled(ImVec2(0, 0), ImVec2(hw, hh), quadrant_colors[0]);
        bg->AddRectFilled(ImVec2(hw, 0), ImVec2(size.x, hh), quadrant_colors[1]);
        bg->AddRectFilled(ImVec2(0, hh), ImVec2(hw, size.y), quadrant_colors[2]);
        bg->AddRectFilled(ImVec2(hw, hh), size, quadrant_colors[3]);
        if (paint)
            paint(bg);
        ImGui::SetNextWindowPos(ImVec2(size.x - 2, size.y - 2), ImGuiCond_Always, ImVec2(1, 1));
        ImGui::SetNextWindowSize(ImVec2(4, 4), ImGuiCond_Always);
        ImGui::Begin("Probe", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImGui::End();
        if (ui)
            ui(*this);

        auto* rs = orvo::system::render_system::ptr;
        if (rs && frame == callback_frame) {
            rs->on_frame_complete([this] {
                events.push_back("frame_complete");
                callback_ran_in_frame = get_frame_count();
                callback_on_main_thread = orvo::core::utils::is_main_thread();
            });
        }
        if (rs && screenshot_frame && frame == 1) {
            rs->screenshot_frame = screenshot_frame;
            rs->screenshot_callback = [this](orvo::system::texture t, std::uint64_t shot_frame) {
                screenshot_delivered_frame = shot_frame;
                screenshot_delivered_in_frame = get_frame_count();
                orvo::shell::gl::read_texture_rgba8(t, screenshot_pixels, screenshot_width, screenshot_height);
                int w = 0, h = 0;
                orvo::shell::gl::texture_size(t, w, h, screenshot_format);
                reported_format = get_pixel_fmt();
            };
        }
        if (quit_after_frames && frame >= quit_after_frames)
            quit();
        in_main_draw = false;
    }
};

} // namespace orvo::test
