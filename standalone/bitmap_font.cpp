/*
 * Looks characters up in a glyph map, measures strings and blends them into RGBA8 pixel buffers on
 * the CPU. The map is filled by init, which has to run first; before it, and again after release,
 * printing draws nothing. Printing resizes the whole atlas to the current scale, keeps that copy
 * between calls and takes each glyph's box out of it pixel by pixel. A failed lookup leaves its
 * outputs alone, so what the caller put in them decides how an unknown character behaves.
 */
#include "standalone/bitmap_font.h"

#include <algorithm>
#include <cmath>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace hyc {

CustomFontLoader::CustomFontLoader(const FontDesc* desc_, float spacing_, float scale_)
    : desc(desc_), spacing(spacing_), scale(scale_) {}

CustomFontLoader::~CustomFontLoader() { release(); }

// The map points into desc->characters, so that array must stay alive while the map is in use; of
// two records with one codepoint the later wins. The size and channel arguments serve the texture
// alone, and failing to make it does not change the result, since buffer printing works from the
// pixels.
bool CustomFontLoader::init(unsigned long width, unsigned long height, const unsigned char* pixels_,
                            unsigned char channels, bool create_texture) {
    pixels = pixels_; // the atlas texture is made from these
    if (create_texture) {
        create_atlas_texture(width, height, channels);
    }
    if (desc != nullptr && desc->characters != nullptr) {
        for (std::int32_t i = 0; i < desc->character_count; ++i) {
            const Character& ch = desc->characters[i];
            glyphs[ch.codepoint] = &ch;
            // The largest origin_y sets the baseline shared by all glyphs of a line.
            max_origin_y = std::max(max_origin_y, ch.origin_y);
        }
    }
    return true;
}

const Character* CustomFontLoader::find(std::int32_t code) const {
    const auto it = glyphs.find(code);
    return it == glyphs.end() ? nullptr : it->second;
}

// Texture coordinates are fractions of the unscaled atlas, while size and origin are in scaled
// pixels. In an atlas 100 wide at scale 2, a box with x 10 and width 12 gives u 0.1 to 0.22 and a
// width of 24.
void CustomFontLoader::fill_glyph(const Character& ch, glm::vec2& uv0, glm::vec2& uv1, glm::vec2& size,
                                  glm::vec2& origin) const {
    const float w = static_cast<float>(desc->width);
    const float h = static_cast<float>(desc->height);
    const float s = scale;
    uv0 = {static_cast<float>(ch.x) / w, static_cast<float>(ch.y) / h};
    uv1 = {static_cast<float>(ch.x + ch.width) / w, static_cast<float>(ch.y + ch.height) / h};
    size = {static_cast<float>(ch.width) * s, static_cast<float>(ch.height) * s};
    origin = {static_cast<float>(ch.origin_x) * s, static_cast<float>(ch.origin_y) * s};
}

void CustomFontLoader::get_char_uv(char c, glm::vec2& uv0, glm::vec2& uv1, glm::vec2& size, glm::vec2& origin) const {
    // The cast gives the same key whether plain char is signed or not: byte 0xE9 is looked up as
    // -23.
    if (const Character* ch = find(static_cast<signed char>(c))) {
        fill_glyph(*ch, uv0, uv1, size, origin);
    }
}

void CustomFontLoader::get_char_uv(wchar_t c, glm::vec2& uv0, glm::vec2& uv1, glm::vec2& size,
                                   glm::vec2& origin) const {
    if (const Character* ch = find(static_cast<std::int32_t>(c))) {
        fill_glyph(*ch, uv0, uv1, size, origin);
    }
}

void CustomFontLoader::update_scaled_atlas(int sw, int sh) {
    const std::size_t count = static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh);
    // The resize is costly, so the copy is reused while size, scale and source pointer all match.
    // Atlas bytes changed in place at the same address would go unnoticed.
    if (scaled_pixels.size() == count && scaled_for_ == scale && scaled_from_ == pixels) {
        return;
    }
    scaled_pixels.assign(count, 0u);
    // A stride of 0 means tightly packed rows; there are 4 channels, with alpha at index 3.
    stbir_resize_uint8_srgb(pixels, desc->width, desc->height, 0,
                            reinterpret_cast<unsigned char*>(scaled_pixels.data()), sw, sh, 0, 4, 3,
                            STBIR_FLAG_ALPHA_PREMULTIPLIED);
    scaled_for_ = scale;
    scaled_from_ = pixels;
}

namespace {

// Linear mix of two 0..255 values, rounded to nearest: src 255 over dst 0 at a = 0.5 gives 127.5,
// stored as 128.
std::uint8_t blend_channel(std::uint32_t src, std::uint32_t dst, float a) {
    float v = (static_cast<float>(src) / 255.0f) * a + (static_cast<float>(dst) / 255.0f) * (1.0f - a);
    v = std::clamp(v, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

} // namespace

void CustomFontLoader::print_to_buffer(const glm::vec2& pos, const char* text, float /*f*/, unsigned int* buffer,
                                       int width, int height) {
    if (glyphs.empty() || text == nullptr || buffer == nullptr || pixels == nullptr || desc == nullptr || width <= 0 ||
        height <= 0) {
        return;
    }
    const float s = scale;
    // Truncates, so an atlas 119 wide at scale 1.5 becomes 178 wide; a very small scale can reach
    // 0, which ends the call below.
    const int sw = static_cast<int>(static_cast<float>(desc->width) * s);
    const int sh = static_cast<int>(static_cast<float>(desc->height) * s);
    if (sw <= 0 || sh <= 0) {
        return;
    }
    update_scaled_atlas(sw, sh);

    glm::vec2 pen = pos;
    // Declared outside the loop, so a character without a glyph draws and advances like the one
    // before it; ahead of the first known glyph the zero size draws nothing.
    glm::vec2 uv0{0.0f}, uv1{0.0f}, size{0.0f}, origin{0.0f};
    const Character* last = nullptr;
    for (const char* c = text; *c != '\0'; ++c) {
        get_char_uv(*c, uv0, uv1, size, origin);
        if (const Character* ch = find(static_cast<signed char>(*c))) {
            last = ch;
        }
        const int gw = static_cast<int>(size.x);
        const int gh = static_cast<int>(size.y);
        if (gw != 0 && gh != 0 && last != nullptr) {
            // Lowers shorter glyphs to the common baseline: with a max_origin_y of 18 and an
            // origin_y of 10 at scale 1, the box starts 8 pixels below pen.y.
            const float top = pen.y - (origin.y - static_cast<float>(max_origin_y) * s);
            const float sx = static_cast<float>(last->x) * s;
            const float glyph_y = static_cast<float>(last->y) * s;
            for (int i = 0; i < gh; ++i) {
                const float ty = top + static_cast<float>(i);
                const int sy = static_cast<int>(static_cast<float>(i) + glyph_y);
                // Tested as floats before the casts to an unsigned index, so -0.5 is rejected
                // instead of truncating to row 0. The sy test covers boxes that reach past the
                // truncated atlas.
                if (ty < 0.0f || ty >= static_cast<float>(height) || sy < 0 || sy >= sh) {
                    continue;
                }
                for (int j = 0; j < gw; ++j) {
                    const float tx = pen.x + static_cast<float>(j) - origin.x;
                    const int col = static_cast<int>(static_cast<float>(j) + sx);
                    if (tx < 0.0f || tx >= static_cast<float>(width) || col < 0 || col >= sw) {
                        continue;
                    }
                    // Read as a little-endian word, a pixel has red in the low byte and alpha in
                    // the top one.
                    const std::uint32_t n = scaled_pixels[static_cast<std::size_t>(sy) * sw + col];
                    const float a = static_cast<float>(n >> 24) / 255.0f;
                    if (a <= 0.0f) {
                        continue;
                    }
                    unsigned int& d = buffer[static_cast<std::size_t>(width) * static_cast<std::size_t>(ty) +
                                             static_cast<std::size_t>(tx)];
                    const std::uint32_t r = blend_channel(n & 0xffu, d & 0xffu, a);
                    const std::uint32_t g = blend_channel((n >> 8) & 0xffu, (d >> 8) & 0xffu, a);
                    const std::uint32_t b = blend_channel((n >> 16) & 0xffu, (d >> 16) & 0xffu, a);
                    d = r | g << 8 | b << 16 | 0xff000000u;
                }
            }
        }
        // Advances by the whole columns drawn, hence the trunc: size.x 10.5, spacing 2, scale 1.5
        // and origin.x 0 move the pen by 13.
        pen.x += s * spacing + (std::trunc(size.x) - origin.x);
    }
}

namespace {

// Outputs start at zero for each character, so one without a glyph adds just the scaled spacing to
// the width. The height is the lowest glyph bottom below the top of the line. Null or empty text
// gives (0, 0).
template <typename Char>
void measure(const CustomFontLoader& font, const Char* text, glm::vec2& size) {
    size = {0.0f, 0.0f};
    if (text == nullptr) {
        return;
    }
    const float s = font.scale;
    for (const Char* c = text; *c != 0; ++c) {
        glm::vec2 uv0{0.0f}, uv1{0.0f}, glyph{0.0f}, origin{0.0f};
        font.get_char_uv(*c, uv0, uv1, glyph, origin);
        size.x += font.spacing * s + (glyph.x - origin.x);
        size.y = std::max(size.y, glyph.y - (origin.y - static_cast<float>(font.max_origin_y) * s));
    }
}

} // namespace

void CustomFontLoader::text_size(const char* text, glm::vec2& size) const { measure(*this, text, size); }

void CustomFontLoader::text_size(const wchar_t* text, glm::vec2& size) const { measure(*this, text, size); }

// The destructor may call this again after an explicit call, as the texture handle is zeroed once
// released.
void CustomFontLoader::release() {
    release_atlas_texture();
    glyphs.clear();
}

} // namespace hyc
