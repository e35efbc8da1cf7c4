/*
 * Checks font atlases built from font files or font bytes in memory, and the loader that measures,
 * lays out and draws text from such an atlas. The atlas tests work on real glyphs: the built-in
 * set, a missing file, a space too small for the wanted size, and a child process that cannot see
 * the installed fonts. The loader tests share a fixture with two hand-made glyphs, so expected
 * boxes, sizes and colours follow from plain arithmetic. The fixture fills the pixels and calls
 * init; the tests then set scale and spacing and compare the quads, sizes or packed pixels that
 * come back.
 */
#include "standalone/bitmap_font.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orvo/app/fonts/embedded_fonts.h"
#include "tests/support/log_capture.h"

using namespace hyc;

namespace {

// Channel 0 is the lowest byte and channel 3 the highest, so for 10 | 20 << 8 | 30 << 16 channel 2
// gives 30.
std::uint8_t channel(unsigned int px, int c) { return static_cast<std::uint8_t>(px >> (8 * c)); }

TEST(FontAtlas, BuiltInAtlasHoldsFifteenWhiteGlyphsInsideItsBounds) {
    const font_atlas& atlas = burn_in_font();
    ASSERT_EQ(atlas.desc.character_count, 15);
    EXPECT_EQ(atlas.desc.width, 119);
    EXPECT_EQ(atlas.desc.height, 50);
    ASSERT_EQ(atlas.pixels.size(), 119u * 50u * 4u);
    EXPECT_EQ(burn_in_font_data(), atlas.pixels.data());
    EXPECT_EQ(&font_Futura(), &atlas.desc);

    // Counts for each atlas pixel how many glyph boxes contain it. A count of 2 means two boxes
    // overlap, and a count of 0 under a visible pixel means ink outside its box, which the second
    // pass below rejects.
    std::vector<int> covered(119 * 50, 0);
    for (int i = 0; i < atlas.desc.character_count; ++i) {
        const Character& ch = atlas.desc.characters[i];
        EXPECT_EQ(ch.codepoint, static_cast<unsigned char>(burn_in_glyphs[i])) << i;
        ASSERT_GE(ch.x, 0);
        ASSERT_GE(ch.y, 0);
        ASSERT_LE(ch.x + ch.width, 119) << static_cast<char>(ch.codepoint);
        ASSERT_LE(ch.y + ch.height, 50) << static_cast<char>(ch.codepoint);
        EXPECT_GT(ch.width, 0) << static_cast<char>(ch.codepoint);
        for (int y = ch.y; y < ch.y + ch.height; ++y) {
            for (int x = ch.x; x < ch.x + ch.width; ++x) {
                ASSERT_EQ(++covered[static_cast<std::size_t>(y * 119 + x)], 1) << "boxes overlap at " << x << "," << y;
            }
        }
    }
    // Glyph pixels are white with coverage in alpha; everything else is transparent black.
    for (std::size_t p = 0; p < covered.size(); ++p) {
        const std::uint8_t* px = &atlas.pixels[p * 4];
        if (px[3] != 0) {
            ASSERT_EQ(covered[p], 1) << p;
            ASSERT_TRUE(px[0] == 255 && px[1] == 255 && px[2] == 255) << p;
        } else {
            ASSERT_TRUE(px[0] == 0 && px[1] == 0 && px[2] == 0) << p;
        }
    }
}

TEST(FontAtlas, MissingFontFileGivesAnEmptyAtlasAndAnErrorLine) {
    orvo::test::log_capture log;
    // A font that cannot be opened still yields a pixel block of the requested size, 32 x 16 x 4 =
    // 2048 zero bytes, so callers can pass it to init without a special case.
    const font_atlas atlas = build_font_atlas("/nonexistent/font.ttf", "0123", 32, 16, 12);
    EXPECT_EQ(atlas.desc.character_count, 0);
    EXPECT_TRUE(atlas.characters.empty());
    ASSERT_EQ(atlas.pixels.size(), 32u * 16u * 4u);
    EXPECT_TRUE(std::all_of(atlas.pixels.begin(), atlas.pixels.end(), [](std::uint8_t b) { return b == 0; }));
    ASSERT_EQ(log.at("error").size(), 1u);
    EXPECT_NE(log.at("error")[0].find("/nonexistent/font.ttf"), std::string::npos);

    // The loader accepts the empty atlas, and printing characters it has no glyphs for leaves the
    // buffer as it was.
    CustomFontLoader loader(&atlas.desc);
    EXPECT_TRUE(loader.init(32, 16, atlas.pixels.data(), 4, false));
    EXPECT_TRUE(loader.glyphs.empty());
    unsigned int buffer[4] = {1, 2, 3, 4};
    loader.print_to_buffer({0, 0}, "01", 1.0f, buffer, 2, 2);
    EXPECT_EQ(buffer[0], 1u);
}

TEST(FontAtlas, GlyphsThatDoNotFitAtTheNominalSizeAreRenderedSmaller) {
    const std::span<const unsigned char> face(orvo::Helvetica_Regular_ttf_data(), orvo::Helvetica_Regular_ttf_size());
    // The 15 glyphs get only 60 x 30 pixels here. The atlas keeps all of them and records in
    // desc.size the reduced size it settled on, which is why that must come out below 24.
    const font_atlas atlas = build_font_atlas(face, "DejaVu Sans", burn_in_glyphs, 60, 30, 24);
    EXPECT_EQ(atlas.desc.character_count, 15);
    EXPECT_LT(atlas.desc.size, 24);
}

// Writes `text` to a /proc file of the calling process; false when it cannot.
bool write_proc(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) {
        return false;
    }
    // A short write counts as failure, because the kernel takes an id map only as one complete
    // write.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

TEST(FontAtlas, TheScaleFontNeedsNoInstalledFontFiles) {
    // A child process in its own user and mount namespace sees an empty /usr/share/fonts.
    const uid_t uid = ::getuid();
    // Both ids are read before unshare, since inside the new user namespace they read as the
    // overflow id until the maps are written.
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters. An unprivileged process must deny setgroups before it may write
        // gid_map, and the mounts need the rights the new namespace gives. For uid 1000 the map
        // text is "0 1000 1": id 0 inside stands for 1000 outside, one id long. Making the mounts
        // private keeps the tmpfs from spreading to the parent's view. If any step fails, or the
        // font file can still be seen, status 77 tells the parent to skip.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_proc("/proc/self/setgroups", "deny") ||
            !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("none", "/usr/share/fonts", "tmpfs", 0, nullptr) != 0 ||
            ::access("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", F_OK) == 0) {
            ::_exit(77);
        }
        // The atlas has to be built here, after the mount; one made before the fork would prove
        // nothing about the font files. The child leaves through _exit so that it runs none of the
        // exit handlers and flushes none of the output buffers copied from the parent.
        const font_atlas atlas = build_burn_in_font();
        ::_exit(atlas.desc.character_count == 15 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status, so a crash fails here instead of being read
    // as a result.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no user namespace to hide the font files in";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the scale font lost its glyphs without /usr/share/fonts";
}

// A two-glyph font over a 16 x 8 atlas: 'A' opaque at (0, 0), 'B' half covered at (8, 0), both 6 x 6.
class TinyFont : public ::testing::Test {
protected:
    void SetUp() override {
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 6; ++x) {
                set_pixel(x, y, 255);
                set_pixel(8 + x, y, 128);
            }
        }
        loader.init(16, 8, pixels.data(), 4, false);
    }
    // Pixels are four bytes each in rows of 16, white with the coverage in alpha, the same form
    // the built-in atlas has.
    void set_pixel(int x, int y, std::uint8_t alpha) {
        std::uint8_t* p = &pixels[static_cast<std::size_t>(y * 16 + x) * 4];
        p[0] = p[1] = p[2] = 255;
        p[3] = alpha;
    }

    // Members are initialised in declaration order: desc takes the address of chars' elements and
    // loader takes that of desc, so this order must stay. The last two numbers of a glyph are its
    // origin. 'B' has origin 3 against the largest origin 6, which puts its box 6 - 3 = 3 rows
    // below the line top.
    std::array<Character, 2> chars{{{'A', 0, 0, 6, 6, 0, 6}, {'B', 8, 0, 6, 6, 0, 3}}};
    FontDesc desc{"tiny", 6, 0, 0, 16, 8, 2, chars.data()};
    // The loader keeps a pointer to these bytes, not a copy, so they must outlive it; declared
    // earlier, they are destroyed later.
    std::array<std::uint8_t, 16 * 8 * 4> pixels{};
    CustomFontLoader loader{&desc};
    static constexpr unsigned int background = 10u | 20u << 8 | 30u << 16;
};

TEST_F(TinyFont, InitMapsEveryGlyphAndTheLargestOrigin) {
    EXPECT_EQ(loader.glyphs.size(), 2u);
    EXPECT_EQ(loader.max_origin_y, 6);
    EXPECT_EQ(loader.pixels, pixels.data());
}

TEST_F(TinyFont, GlyphLookupScalesSizesAndLeavesUnknownCharactersAlone) {
    loader.scale = 0.5f;
    glm::vec2 uv0{-1}, uv1{-1}, size{-1}, origin{-1};
    loader.get_char_uv('B', uv0, uv1, size, origin);
    // 'B' covers columns 8 to 14 of 16 and rows 0 to 6 of 8, hence 0.5 to 0.875 and 0 to 0.75.
    // Texture coordinates ignore the scale, while size and origin are halved by it.
    EXPECT_EQ(uv0, glm::vec2(0.5f, 0.0f));
    EXPECT_EQ(uv1, glm::vec2(0.875f, 0.75f));
    EXPECT_EQ(size, glm::vec2(3.0f, 3.0f));
    EXPECT_EQ(origin, glm::vec2(0.0f, 1.5f));
    loader.get_char_uv('Z', uv0, uv1, size, origin);
    EXPECT_EQ(uv0, glm::vec2(0.5f, 0.0f));
    loader.get_char_uv(L'A', uv0, uv1, size, origin);
    EXPECT_EQ(uv0, glm::vec2(0.0f, 0.0f));
}

TEST_F(TinyFont, TextSizeAdvancesBySpacingAndGlyphWidth) {
    struct size_case {
        const char* text;
        float scale, spacing;
        glm::vec2 size;
    };
    const std::vector<size_case> cases = {
        {"", 1.0f, 2.0f, {0, 0}},
        {"A", 1.0f, 0.0f, {6, 6}},
        {"AB", 0.5f, 2.0f, {2 * (1 + 3), 4.5f}}, // each glyph 1 + (size.x - origin.x)
        {"B", 1.0f, 0.0f, {6, 9}},               // box starts three rows below the line top
        {"ZZ", 0.5f, 2.0f, {2, 3}},              // unknown: an empty glyph at the line top
    };
    for (const auto& c : cases) {
        loader.scale = c.scale;
        loader.spacing = c.spacing;
        // Starting from -1 makes the empty text prove that text_size writes zeros and does not
        // just leave its argument alone.
        glm::vec2 size{-1, -1};
        loader.text_size(c.text, size);
        EXPECT_EQ(size, c.size) << c.text;
    }
    glm::vec2 wide{-1, -1};
    loader.scale = 1.0f;
    loader.spacing = 0.0f;
    loader.text_size(L"AB", wide);
    EXPECT_EQ(wide, glm::vec2(12, 9));
}

TEST_F(TinyFont, LayoutPlacesQuadsFromTheLineTop) {
    loader.spacing = 1.0f;
    std::vector<glyph_quad> quads;
    // 'B' starts at 10 + 6 + 1 = 17, so spacing goes between glyphs and not before the first. Its
    // top is 20 + 3 = 23.
    loader.layout({10, 20}, "AB", [&](const glyph_quad& q) { quads.push_back(q); });
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].p0, glm::vec2(10, 20));
    EXPECT_EQ(quads[0].p1, glm::vec2(16, 26));
    EXPECT_EQ(quads[1].p0, glm::vec2(17, 23));
    EXPECT_EQ(quads[1].uv1, glm::vec2(0.875f, 0.75f));
}

TEST_F(TinyFont, PrintToBufferWritesOnlyTheGlyphBoxInsideTheBuffer) {
    struct print_case {
        glm::vec2 pos;
        int x0, y0, x1, y1; // written box, exclusive end; empty when x0 == x1
    };
    // The 6 x 6 box of 'A' is clipped to the 8 x 8 buffer: at (-3, -2) columns 0 to 3 and rows 0
    // to 4 remain, at (6, 5) columns 6 to 8 and rows 5 to 8.
    const std::vector<print_case> cases = {
        {{1, 1}, 1, 1, 7, 7},    {{-3, -2}, 0, 0, 3, 4}, {{6, 5}, 6, 5, 8, 8},
        {{0, -100}, 0, 0, 0, 0}, {{100, 0}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        std::array<unsigned int, 64> buffer;
        buffer.fill(background);
        loader.print_to_buffer(c.pos, "A", 1.0f, buffer.data(), 8, 8);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                const unsigned int px = buffer[static_cast<std::size_t>(y * 8 + x)];
                // Comparing with the background detects a write because its top byte is 0, while a
                // drawn pixel ends up with 255 there.
                EXPECT_EQ(px != background, inside) << "at " << c.pos.x << "," << c.pos.y << " pixel " << x << "," << y;
                if (inside) {
                    EXPECT_EQ(px >> 24, 255u) << x << "," << y;
                }
            }
        }
    }
}

TEST_F(TinyFont, PrintToBufferBlendsByCoverage) {
    std::array<unsigned int, 64> buffer;
    buffer.fill(background);
    loader.print_to_buffer({0, 0}, "A", 1.0f, buffer.data(), 8, 8);
    // The glyph's centre is fully covered: the atlas white replaces the colour.
    EXPECT_EQ(buffer[3 * 8 + 3], 0xffffffffu);

    buffer.fill(background);
    loader.print_to_buffer({0, 0}, "B", 1.0f, buffer.data(), 8, 8);
    // 'B' starts three rows down; its centre is half covered.
    const unsigned int half = buffer[6 * 8 + 3];
    // Alpha 128 of 255 gives about 128 from the white glyph plus half the background: 133 for
    // channel 0 and 143 for channel 2. The tolerance of 3 absorbs rounding.
    EXPECT_NEAR(channel(half, 0), 128 + 10 * 0.5, 3);
    EXPECT_NEAR(channel(half, 2), 128 + 30 * 0.5, 3);
    EXPECT_EQ(channel(half, 3), 255);
    EXPECT_EQ(buffer[0], background);
}

TEST_F(TinyFont, ReleaseEmptiesTheMapAndCanRepeat) {
    loader.release();
    EXPECT_TRUE(loader.glyphs.empty());
    EXPECT_EQ(loader.texture, 0u);
    loader.release();
    std::array<unsigned int, 64> buffer;
    buffer.fill(background);
    loader.print_to_buffer({0, 0}, "A", 1.0f, buffer.data(), 8, 8);
    EXPECT_EQ(buffer[3 * 8 + 3], background);
    glm::vec2 size;
    // After release 'A' and 'B' count as unknown characters: each adds only the spacing, 2 + 2 =
    // 4, and the line height of 6 remains.
    loader.spacing = 2.0f;
    loader.text_size("AB", size);
    EXPECT_EQ(size, glm::vec2(4, 6));
}

} // namespace
