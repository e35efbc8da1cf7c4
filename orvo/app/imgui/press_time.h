// When the mouse presses a frame sees happened. ImGui 1.86 times a press by the frame that takes it,
// so on slow frames the two clicks of a quick double click lie frames apart. The shell, which saw
// the events come, tells each press's age here; widgets read the press's own time on ImGui's clock
// (ImGui::GetTime()). Main thread, per context.
#pragma once

namespace ImGui {

// The press of `button` that the coming frame takes happened `seconds` before that frame starts.
// Call between the frame's input and NewFrame.
void SetMousePressAge(int button, double seconds);
// When the press of `button` that the current frame took (IsMouseClicked) happened: its own time
// where the shell told its age, else the frame's (io.MouseClickedTime). Outside such a frame, the
// time of the frame that took the last press.
double GetMousePressTime(int button);
// Drops what was told for the current context; call before destroying it, so that a context made
// later at the same address starts with nothing told.
void ForgetMousePressAges();

} // namespace ImGui
