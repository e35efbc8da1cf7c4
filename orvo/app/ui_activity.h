// What the UI library's state of a window asks of its frame demand, read from its ImGui context
// between frames. An interface in use (a held button or key, an active item other than a text field
// being edited, window switching, drag and drop) draws every frame; an open popup, menu or box alone
// does not, nor does a text field being edited, which asks only for the frames that blink its caret.
// A frame that opened or closed one is followed by the frames that show it settle. Main thread.
#pragma once

#include <vector>

#include <imgui.h>

namespace orvo::shell {

// A text field takes the keys: the library wants text input, or the field being edited is active.
bool ui_text_input_active(const ImGuiContext& g);
// Held buttons or keys, an active item other than the text field being edited, window switching,
// drag and drop.
bool ui_in_use(const ImGuiContext& g);
// Seconds after the last frame at which the caret of the text field being edited next shows or hides,
// as the library blinks it (the next frame's time step is added to the field's blink timer before the
// caret is drawn); negative when no caret blinks: no field is edited, or blinking is off.
double caret_blink_change_after(const ImGuiContext& g);

// The popups open after each frame of one context.
class popup_watch {
public:
    // Whether the frame just ended opened or closed a popup since the frame before.
    bool frame_ended(const ImGuiContext& g);

private:
    std::vector<ImGuiID> m_open;
};

} // namespace orvo::shell
