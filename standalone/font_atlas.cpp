// Generates the scale's glyph atlas from a TrueType face with stb_truetype.
#include "standalone/bitmap_font.h"

#include "orvo/app/fonts/embedded_fonts.h"

#include <algorithm>
#include <cstring>

#include "orvo/core/logger.h"
#include "orvo/core/string_utils.h"

// The implementation stays private to this file so it cannot clash with another copy of stb.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace hyc {

namespace {

// Free pixels kept between glyphs and towards the atlas edge, so filtering at a glyph's border
// reads transparent pixels instead of its neighbour.
constexpr int glyph_padding = 1;
constexpr int min_pixel_size = 6;
constexpr std::size_t max_font_file_bytes = 64u << 20;

// Also the result on failure: the buffer has the requested dimensions, but the description lists
// zero characters, so callers still get consistent sizes.
font_atlas empty_atlas(int width, int height, int pixel_size) {
    font_atlas atlas;
    atlas.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    atlas.desc = FontDesc{"DejaVu Sans", pixel_size, 0, 0, width, height, 0, nullptr};
    return atlas;
}

// Shelf-packs the glyphs at `pixel_size`; false when they do not fit.
bool render_glyphs(const stbtt_fontinfo& info, const char* glyphs, int pixel_size, font_atlas& atlas) {
    const int width = atlas.desc.width;
    const int height = atlas.desc.height;
    // Scales the face so that the distance from ascent to descent becomes pixel_size pixels;
    // single glyphs are usually smaller than that.
    const float s = stbtt_ScaleForPixelHeight(&info, static_cast<float>(pixel_size));
    // The same atlas is reused for each smaller attempt, so the glyphs left by a failed larger one
    // must go first.
    std::fill(atlas.pixels.begin(), atlas.pixels.end(), std::uint8_t{0});
    atlas.characters.clear();

    int pen_x = glyph_padding;
    int pen_y = glyph_padding;
    int shelf = 0;
    std::vector<unsigned char> coverage;
    for (const char* c = glyphs; *c != '\0'; ++c) {
        int x0, y0, x1, y1;
        // The box is relative to the baseline origin with y pointing down, so y0 is negative for
        // parts above the baseline. Each char is taken as one code point, so the list must be
        // plain ASCII.
        stbtt_GetCodepointBitmapBox(&info, *c, s, s, &x0, &y0, &x1, &y1);
        const int gw = x1 - x0;
        const int gh = y1 - y0;
        // Starts a new shelf when the glyph would cross the right edge. With width 100, pen_x 90
        // and a 12 pixel glyph, 90 + 12 + 1 = 103, so it goes to x = 1, below the tallest glyph of
        // the old shelf.
        if (pen_x + gw + glyph_padding > width) {
            pen_x = glyph_padding;
            pen_y += shelf + glyph_padding;
            shelf = 0;
        }
        // Catches a glyph wider than the whole atlas, which no new shelf can help, and a shelf
        // running off the bottom. Testing before any pixel is written keeps the index below inside
        // the buffer.
        if (gw + 2 * glyph_padding > width || pen_y + gh + glyph_padding > height) {
            return false;
        }
        // A space has an empty box; the minimum of one byte still gives stb a real pointer. Such a
        // glyph is recorded below like the others.
        coverage.assign(static_cast<std::size_t>(std::max(gw, 1) * std::max(gh, 1)), 0);
        stbtt_MakeCodepointBitmap(&info, coverage.data(), gw, gh, gw, s, s, *c);
        for (int y = 0; y < gh; ++y) {
            for (int x = 0; x < gw; ++x) {
                const unsigned char a = coverage[static_cast<std::size_t>(y * gw + x)];
                if (a == 0) {
                    continue;
                }
                std::uint8_t* px = &atlas.pixels[(static_cast<std::size_t>(pen_y + y) * width + pen_x + x) * 4];
                px[0] = px[1] = px[2] = 255;
                px[3] = a;
            }
        }
        // Negating the box origin turns it into the offset from the glyph's top-left pixel to the
        // baseline origin.
        atlas.characters.push_back(Character{static_cast<unsigned char>(*c), pen_x, pen_y, gw, gh, -x0, -y0});
        pen_x += gw + glyph_padding;
        shelf = std::max(shelf, gh);
    }
    return true;
}

} // namespace

font_atlas build_font_atlas(std::span<const unsigned char> ttf, std::string_view name, const char* glyphs, int width,
                            int height, int pixel_size) {
    font_atlas atlas = empty_atlas(width, height, pixel_size);
    stbtt_fontinfo info;
    // An empty span never reaches stb, which would read the header bytes; -1 joins the path of an
    // unrecognised font.
    const int offset = ttf.empty() ? -1 : stbtt_GetFontOffsetForIndex(ttf.data(), 0);
    if (offset < 0 || stbtt_InitFont(&info, ttf.data(), offset) == 0) {
        orvo::core::log()->error("build_font_atlas: not a TrueType font ({})", name);
        return atlas;
    }
    // Shrinks one pixel at a time until everything fits, so 32 tries 32, 31 and so on down to 6. A
    // request below 6 skips the loop and ends in the error.
    for (int size = pixel_size; size >= min_pixel_size; --size) {
        if (render_glyphs(info, glyphs, size, atlas)) {
            atlas.desc.size = size;
            atlas.desc.character_count = static_cast<std::int32_t>(atlas.characters.size());
            // Points into the atlas's own character storage, so it is set only after the last
            // glyph is added and is valid only while that storage lives.
            atlas.desc.characters = atlas.characters.data();
            return atlas;
        }
    }
    orvo::core::log()->error("build_font_atlas: glyphs do not fit {}x{} ({})", width, height, name);
    // A fresh atlas, because the last failed attempt left some of its glyphs in the other one.
    return empty_atlas(width, height, pixel_size);
}

font_atlas build_font_atlas(const std::string& ttf_path, const char* glyphs, int width, int height, int pixel_size) {
    const std::string file = orvo::core::string_utils::load_file(ttf_path);
    if (file.empty() || file.size() > max_font_file_bytes) {
        orvo::core::log()->error("build_font_atlas: cannot read font ({} bytes, {})", file.size(), ttf_path);
        return empty_atlas(width, height, pixel_size);
    }
    // A view into `file`, which must outlive the call below since stb reads the face in place. The
    // finished atlas holds rendered pixels and needs the file no more.
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(file.data()), file.size());
    return build_font_atlas(bytes, ttf_path, glyphs, width, height, pixel_size);
}

font_atlas build_burn_in_font() {
    const std::span<const unsigned char> face(orvo::Helvetica_Regular_ttf_data(), orvo::Helvetica_Regular_ttf_size());
    return build_font_atlas(face, "embedded DejaVu Sans", burn_in_glyphs, burn_in_atlas_width, burn_in_atlas_height,
                            burn_in_pixel_size);
}

const font_atlas& burn_in_font() {
    // Rendered on first use and kept until the process ends, so the description and pixel pointers
    // handed out below stay valid.
    static const font_atlas atlas = build_burn_in_font();
    return atlas;
}

const FontDesc& font_Futura() { return burn_in_font().desc; }

const std::uint8_t* burn_in_font_data() { return burn_in_font().pixels.data(); }

} // namespace hyc
