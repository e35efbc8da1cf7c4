/*
 * Attaches one context_data to the current ImGui context, using a shutdown hook both as its owner
 * and as the way to find it again.
 */
#include "orvo/app/imgui/compat_context.h"

#include <imgui_internal.h>

namespace ImGui::compat {

namespace {

void context_shutdown(ImGuiContext*, ImGuiContextHook* hook) {
    delete static_cast<context_data*>(hook->UserData);
    hook->UserData = nullptr;
}

} // namespace

context_data::~context_data() {
    for (scaled_font& f : scaled_fonts)
        IM_DELETE(f.font);
}

context_data* get_context_data() {
    ImGuiContext* ctx = GetCurrentContext();
    if (!ctx)
        return nullptr;
    // The callback's address identifies our hook among others.
    for (ImGuiContextHook& hook : ctx->Hooks)
        if (hook.Type == ImGuiContextHookType_Shutdown && hook.Callback == context_shutdown)
            return static_cast<context_data*>(hook.UserData);
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = context_shutdown;
    auto data = std::make_unique<context_data>();
    hook.UserData = data.get();
    AddContextHook(ctx, &hook);
    // Ownership passes to the hook; context_shutdown deletes the data.
    return data.release();
}

} // namespace ImGui::compat
