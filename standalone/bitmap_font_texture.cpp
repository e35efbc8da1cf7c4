// Atlas texture hand-off of the bitmap font. This build has no render system yet, so no texture is
// made: the CPU forms (layout, measuring, buffer printing) work without one.
#include "standalone/bitmap_font.h"

#include "orvo/core/logger.h"

namespace hyc {

bool CustomFontLoader::create_atlas_texture(unsigned long width, unsigned long height, unsigned char channels) {
    orvo::core::log()->warn("CustomFontLoader::create_atlas_texture: no render system ({}x{}x{}, FontLoader)", width,
                            height, static_cast<int>(channels));
    return texture != 0;
}

void CustomFontLoader::release_atlas_texture() {
    texture = 0;
}

} // namespace hyc
