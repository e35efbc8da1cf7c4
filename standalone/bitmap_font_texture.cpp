// Atlas texture hand-off of the bitmap font: the RGBA atlas becomes a render-system texture when the
// render system runs; without it (tools, tests) the CPU forms work alone and `texture` stays 0.
#include "standalone/bitmap_font.h"

#include "orvo/core/logger.h"
#include "orvo/system/geometry_builder.h"
#include "orvo/system/resource_system.h"

namespace hyc {

// The result tells whether a texture is held, not whether this call made one: both early returns
// leave an earlier texture in place and report true for it.
bool CustomFontLoader::create_atlas_texture(unsigned long width, unsigned long height, unsigned char channels) {
    auto* resources = orvo::system::resource_system::ptr;
    if (resources == nullptr) {
        orvo::core::log()->warn("CustomFontLoader::create_atlas_texture: no render system ({}x{}x{}, FontLoader)",
                                width, height, static_cast<int>(channels));
        return texture != 0;
    }
    // Four channels are required because the format and data_size below assume 4 bytes per pixel.
    // The side limit also keeps the casts to int in range.
    if (channels != 4 || pixels == nullptr || width == 0 || height == 0 || width > 16384 || height > 16384) {
        orvo::core::log()->error("CustomFontLoader::create_atlas_texture: unusable atlas ({}x{}x{}, FontLoader)", width,
                                 height, static_cast<int>(channels));
        return texture != 0;
    }
    // Comes after the checks, so refused arguments do not cost the loader its current texture.
    release_atlas_texture();
    orvo::system::texture_desc desc;
    desc.width = static_cast<int>(width);
    desc.height = static_cast<int>(height);
    desc.format = orvo::system::texture::pixel_format::rgba8_unorm;
    desc.data = pixels;
    // Widened first, so the product is computed in 64 bits.
    desc.data_size = static_cast<std::uint64_t>(width) * height * 4;
    desc.label = "FontLoader";
    texture = resources->new_texture(desc).id;
    return texture != 0;
}

// Placement comes from layout, which also handles null text and an empty glyph map; each quad it
// emits becomes one textured rectangle.
void CustomFontLoader::print(orvo::system::geometry_builder& builder, const glm::vec2& pos, const char* text,
                             float /*f*/) const {
    if (texture == 0) {
        return;
    }
    const orvo::system::texture atlas{texture};
    layout(pos, text, [&](const glyph_quad& q) {
        builder.add_rect_textured({q.p0.x, q.p0.y}, {q.p1.x, q.p1.y}, {q.uv0.x, q.uv0.y}, {q.uv1.x, q.uv1.y}, atlas);
    });
}

// Without a render system the handle is just forgotten. Zeroing it makes a second call do nothing.
void CustomFontLoader::release_atlas_texture() {
    if (texture != 0 && orvo::system::resource_system::ptr != nullptr) {
        orvo::system::resource_system::ptr->release(orvo::system::texture{texture});
    }
    texture = 0;
}

} // namespace hyc
