// What the UI library's state of a window asks of its frame demand, read from its ImGui context
// between frames. An interface in use (a held button or key, an active item, window switching, drag
// and drop, text input with its caret) draws every frame; an open popup, menu or box alone does not.
// A frame that opened or closed one is followed by the frames that show it settle. Main thread.
#pragma once

#include <vector>

#include <imgui.h>

namespace orvo::shell {

// A text field takes the keys: the library wants text input, or the field being edited is active.
bool ui_text_input_active(const ImGuiContext& g);
// Held buttons or keys, an active item, window switching, drag and drop or text input.
bool ui_in_use(const ImGuiContext& g);

// The popups open after each frame of one context.
class popup_watch {
public:
    // Whether the frame just ended opened or closed a popup since the frame before.
    bool frame_ended(const ImGuiContext& g);

private:
    std::vector<ImGuiID> m_open;
};

} // namespace orvo::shell
