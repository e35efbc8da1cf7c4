// The small bitmap font of the scale's tick labels: glyph records, the generated RGBA atlas and the
// loader that lays text out, measures it and burns it into CPU pixel buffers. Main thread only
// (the loader's `scale` and `spacing` are shared state); the atlas itself is immutable once built.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>

struct ImDrawList;

namespace orvo::system {
class geometry_builder;
}

namespace hyc {

// One glyph: its box in the atlas and the pen offset (the box starts origin_x left of the pen; the
// baseline lies origin_y below the box's top).
struct Character {
    std::int32_t codepoint;
    std::int32_t x, y;
    std::int32_t width, height;
    std::int32_t origin_x, origin_y;
};

struct FontDesc {
    const char* name;
    std::int32_t size; // nominal pixel size
    std::int32_t bold;
    std::int32_t italic;
    std::int32_t width; // atlas size in pixels
    std::int32_t height;
    std::int32_t character_count;
    const Character* characters;
};

// A font atlas generated from a TrueType file: white glyphs with coverage in alpha, RGBA8 rows
// from the top; (0, 0, 0, 0) elsewhere.
// Move-only: `desc.characters` points into `characters`.
struct font_atlas {
    font_atlas() = default;
    font_atlas(font_atlas&&) = default;
    font_atlas& operator=(font_atlas&&) = default;
    font_atlas(const font_atlas&) = delete;
    font_atlas& operator=(const font_atlas&) = delete;

    FontDesc desc{};
    std::vector<Character> characters;
    std::vector<std::uint8_t> pixels; // desc.width * desc.height * 4 bytes
};

inline constexpr int burn_in_atlas_width = 119;
inline constexpr int burn_in_atlas_height = 50;
inline constexpr int burn_in_pixel_size = 24;
inline constexpr const char* burn_in_glyphs = "0123456789k/%+-";

// Renders `glyphs` from the TrueType bytes `ttf` into a width x height atlas at `pixel_size`,
// stepping the size down until every glyph fits. `name` names the face in the log lines. Any thread;
// never throws. Bytes that are no TrueType font log one error line and give an atlas with no glyphs
// (pixels all zero).
font_atlas build_font_atlas(std::span<const unsigned char> ttf, std::string_view name, const char* glyphs, int width,
                            int height, int pixel_size);
// The same from a font file; a missing or unreadable file logs one error line and gives no glyphs.
font_atlas build_font_atlas(const std::string& ttf_path, const char* glyphs, int width, int height, int pixel_size);

// The scale font from the DejaVu Sans face compiled into the program: no font file is read.
font_atlas build_burn_in_font();
// build_burn_in_font() on first use (thread-safe), then shared for the process.
const font_atlas& burn_in_font();
const FontDesc& font_Futura();
const std::uint8_t* burn_in_font_data();

// One glyph quad of a laid-out text, in target coordinates and atlas texture coordinates.
struct glyph_quad {
    glm::vec2 p0, p1;
    glm::vec2 uv0, uv1;
};

class CustomFontLoader {
public:
    explicit CustomFontLoader(const FontDesc* desc = &font_Futura(), float spacing = 0.0f, float scale = 1.0f);
    ~CustomFontLoader();
    CustomFontLoader(const CustomFontLoader&) = delete;
    CustomFontLoader& operator=(const CustomFontLoader&) = delete;

    // Fills the glyph map from `desc` and keeps `pixels` (not owned; must outlive the loader).
    // With `create_texture` the atlas texture is requested too. Returns true.
    bool init(unsigned long width, unsigned long height, const unsigned char* pixels, unsigned char channels,
              bool create_texture);

    // Outputs stay as they were when the map is empty or holds no glyph for `c`.
    void get_char_uv(char c, glm::vec2& uv0, glm::vec2& uv1, glm::vec2& size, glm::vec2& origin) const;
    void get_char_uv(wchar_t c, glm::vec2& uv0, glm::vec2& uv1, glm::vec2& size, glm::vec2& origin) const;

    // Lays `text` out from `pos` (top of the line) at the current scale and spacing, calling
    // `emit(const glyph_quad&)` per character. The draw-list and geometry print forms sit on this.
    template <typename Emit>
    void layout(const glm::vec2& pos, const char* text, Emit&& emit) const;

    // Burns `text` into `buffer` (width x height RGBA8 pixels, R in the low byte), blending by the
    // atlas alpha; writes only inside the buffer. `f` has no effect. Nothing without a glyph map.
    // Draws `text` as textured quads of the atlas texture into an ImGui draw list, tinted by `colour`
    // (ImGui packing). Nothing without a glyph map or atlas texture. Main thread (scale_ui.cpp).
    void print(ImDrawList* list, const glm::vec2& pos, const char* text, std::uint32_t colour) const;

    void print_to_buffer(const glm::vec2& pos, const char* text, float f, unsigned int* buffer, int width, int height);
    // Adds `text` as white textured quads of the atlas texture to a geometry list (target pixels).
    // `f` has no effect. Nothing without a glyph map or atlas texture. Main thread.
    void print(orvo::system::geometry_builder& builder, const glm::vec2& pos, const char* text, float f) const;

    void text_size(const char* text, glm::vec2& size) const;
    void text_size(const wchar_t* text, glm::vec2& size) const;

    // Frees the atlas texture (once) and empties the glyph map; pixels stay.
    void release();

    // Hands the atlas to the render system; true when `texture` holds a texture afterwards.
    bool create_atlas_texture(unsigned long width, unsigned long height, unsigned char channels);
    void release_atlas_texture();

    const FontDesc* desc;
    float spacing;
    float scale;
    std::unordered_map<std::int32_t, const Character*> glyphs;
    std::uint32_t texture = 0; // render-system texture handle, 0 while none
    const unsigned char* pixels = nullptr;
    std::vector<std::uint32_t> scaled_pixels;
    std::int32_t max_origin_y = 0;

private:
    const Character* find(std::int32_t code) const;
    void fill_glyph(const Character& ch, glm::vec2& uv0, glm::vec2& uv1, glm::vec2& size, glm::vec2& origin) const;
    void update_scaled_atlas(int sw, int sh);

    float scaled_for_ = -1.0f; // scale the scaled atlas was made for
    const unsigned char* scaled_from_ = nullptr;
};

template <typename Emit>
void CustomFontLoader::layout(const glm::vec2& pos, const char* text, Emit&& emit) const {
    if (glyphs.empty() || text == nullptr) {
        return;
    }
    const float s = scale;
    glm::vec2 pen = pos;
    glm::vec2 uv0{0.0f}, uv1{0.0f}, size{0.0f}, origin{0.0f};
    for (const char* c = text; *c != '\0'; ++c) {
        get_char_uv(*c, uv0, uv1, size, origin);
        const glm::vec2 p0{pen.x - origin.x, pen.y - (origin.y - static_cast<float>(max_origin_y) * s)};
        emit(glyph_quad{p0, p0 + size, uv0, uv1});
        pen.x += spacing * s + (size.x - origin.x);
    }
}

} // namespace hyc
