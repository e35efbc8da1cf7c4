// Framework textures in ImGui: the texture id of a handle, the image widget and the fitted image.
#include "orvo/app/imgui/widgets.h"

#include <algorithm>
#include <cstdint>

namespace ImGui {

namespace {

// Slots of the render system's texture pool; a handle indexing past them names nothing.
constexpr std::uint32_t texture_pool_slots = 16384;

texture_lookup s_texture_lookup = nullptr;

bool lookup(orvo::system::texture texture, texture_info& info) {
    if (texture.id == 0 || orvo::system::resource_index(texture.id) >= texture_pool_slots)
        return false;
    return s_texture_lookup ? s_texture_lookup(texture, info) : true;
}

} // namespace

void SetTextureLookup(texture_lookup fn) { s_texture_lookup = fn; }

ImTextureID GetTextureID(orvo::system::texture texture) {
    texture_info info;
    if (!lookup(texture, info))
        return nullptr;
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture.id));
}

void Image(orvo::system::texture texture, const ImVec2& size, const ImVec2& uv0, const ImVec2& uv1,
           const ImVec4& tint_col, const ImVec4& border_col) {
    Image(GetTextureID(texture), size, uv0, uv1, tint_col, border_col);
}

ImVec2 ImageFit(orvo::system::texture texture, const ImVec2&, const ImVec2&, const ImVec4&, const ImVec4&) {
    texture_info info;
    if (!s_texture_lookup || !lookup(texture, info) || info.width <= 0 || info.height <= 0)
        return ImVec2(0, 0);
    ImVec2 size(static_cast<float>(info.width), static_cast<float>(info.height));
    const ImVec2 avail = GetContentRegionAvail();
    if (size.x > avail.x || size.y > avail.y) {
        const float scale = std::min(avail.x / size.x, avail.y / size.y);
        size = ImVec2(size.x * scale, size.y * scale);
    }
    Image(GetTextureID(texture), size, ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
    return size;
}

} // namespace ImGui
