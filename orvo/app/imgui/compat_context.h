// Per-context data of the UI kit that ImGui 1.86 has no place for (scaled font copies, the fixed dock
// layout). It hangs on the context through a shutdown hook and is freed with the context.
// Main thread, with the context current.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "orvo/app/imgui/compat_dock.h"

namespace ImGui::compat {

struct scaled_font {
    const ImFont* source = nullptr;
    float size = 0.0f;
    ImFont* font = nullptr; // owned, freed with the context data
};

struct docked_window {
    std::string name;
    ImGuiID node_id = 0;
};

struct context_data {
    std::vector<scaled_font> scaled_fonts;
    std::vector<std::unique_ptr<ImGuiDockNode>> dock_nodes;
    std::vector<docked_window> docked_windows;

    context_data() = default;
    context_data(const context_data&) = delete;
    context_data& operator=(const context_data&) = delete;
    ~context_data();
};

// The current context's data, created on first use. Null without a current context.
context_data* get_context_data();

} // namespace ImGui::compat
