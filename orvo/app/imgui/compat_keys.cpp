#include "orvo/app/imgui/compat_keys.h"

namespace ImGui {

namespace {
// The back end's index for key, or -1 when it is not mapped.
int mapped_index(ImGuiKey_ key) {
    if (key < 0 || key >= ImGuiKey_COUNT)
        return -1;
    const int index = GetKeyIndex(key);
    return index >= 0 && index < IM_ARRAYSIZE(ImGuiIO::KeysDown) ? index : -1;
}
} // namespace

bool IsKeyDown(ImGuiKey_ key) {
    const int index = mapped_index(key);
    return index >= 0 && IsKeyDown(index);
}

bool IsKeyPressed(ImGuiKey_ key, bool repeat) {
    const int index = mapped_index(key);
    return index >= 0 && IsKeyPressed(index, repeat);
}

bool IsKeyReleased(ImGuiKey_ key) {
    const int index = mapped_index(key);
    return index >= 0 && IsKeyReleased(index);
}

} // namespace ImGui
