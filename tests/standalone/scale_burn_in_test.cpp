/*
 * Checks the CPU path that draws the false colour scale into a caller's RGBA byte buffer. The line
 * and rectangle primitives are tested first, because the border and tick expectations further down
 * rest on which pixels they set. The scale tests then fill a scale_buffer_output with a buffer,
 * its byte size and its dimensions, pass it to draw_scale_to_buffer and read single pixels back. A
 * buffer starts with known bytes, so a pixel that was wrongly written shows up as well as one that
 * was missed.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "standalone/cpu_geometry_builder.h"
#include "standalone/false_color.h"

using namespace hyc;

namespace {

// A zero-filled image of four bytes per pixel, rows stored top down without padding. Neither px
// nor the two tests built on it check their range, so callers must stay inside width and height.
struct rgba_image {
    rgba_image(std::uint32_t w, std::uint32_t h) : width(w), height(h), bytes(w * h * 4, 0) {}
    std::uint8_t* px(std::uint32_t x, std::uint32_t y) { return &bytes[(y * width + x) * 4]; }
    bool white(std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = px(x, y);
        return p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
    }
    // Alpha has to be 0 too, so this means a pixel nothing was drawn on; an opaque black one does
    // not count.
    bool black(std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = px(x, y);
        return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
    }
    std::uint32_t width, height;
    std::vector<std::uint8_t> bytes;
};

// A line sets as many points as its truncated length, counted from the smaller end, so the larger
// end stays unset and swapping the ends changes nothing. From x = -2 to 3 there are five points,
// -2 to 2, of which the image keeps 0, 1 and 2. A length of 0.5 truncates to no point, and the
// 1e30 case must stop at the image's edge instead of running through its whole length.
TEST(CpuGeometryBuilder, LinesDrawTruncLengthPointsFromTheSmallerEnd) {
    struct line_case {
        glm::vec2 p0, p1;
        std::vector<std::pair<int, int>> points;
    };
    const std::vector<line_case> cases = {
        {{5, 5}, {5, 5}, {}},
        {{0, 2}, {4, 2}, {{0, 2}, {1, 2}, {2, 2}, {3, 2}}},
        {{4, 2}, {0, 2}, {{0, 2}, {1, 2}, {2, 2}, {3, 2}}},
        {{1, 0}, {1, 3}, {{1, 0}, {1, 1}, {1, 2}}},
        {{-2, 1}, {3, 1}, {{0, 1}, {1, 1}, {2, 1}}},
        {{4, 5}, {9, 5}, {{4, 5}, {5, 5}}},
        {{0, 0}, {0.5f, 0}, {}},
        {{0, 3}, {1e30f, 3}, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}}},
    };
    for (const auto& c : cases) {
        rgba_image img(6, 6);
        cpu_geometry_builder b{img.bytes.data(), 6, 6, 4};
        b.add_line(c.p0, c.p1, {1, 0.5f, 0, 1});
        for (std::uint32_t y = 0; y < 6; ++y) {
            for (std::uint32_t x = 0; x < 6; ++x) {
                // Each pixel is compared both ways: a listed point must have the line's colour,
                // and an unlisted one must not.
                const bool hit = std::find(c.points.begin(), c.points.end(),
                                           std::make_pair(static_cast<int>(x), static_cast<int>(y))) != c.points.end();
                const std::uint8_t* p = img.px(x, y);
                // The 0.5 green channel becomes 127, since 0.5 * 255 = 127.5 is cut, not rounded.
                EXPECT_EQ(p[0] == 255 && p[1] == 127 && p[2] == 0 && p[3] == 255, hit)
                    << c.p0.x << "," << c.p0.y << "-" << c.p1.x << "," << c.p1.y << " at " << x << "," << y;
            }
        }
    }
    // A builder without a buffer has to accept a line and draw nothing. There is no expectation
    // here; a write through the null pointer would crash the test.
    cpu_geometry_builder none{};
    none.add_line({0, 0}, {5, 0}, {1, 1, 1, 1});
}

// This follows from the line rule: (3, 3) is the larger end of both the right and the bottom edge,
// so neither sets it, while (3, 0) and (0, 3) are each the smaller end of one edge. The black
// pixel at (1, 1) shows that only the outline is drawn.
TEST(CpuGeometryBuilder, RectangleLeavesItsFarCornerUnset) {
    rgba_image img(5, 5);
    cpu_geometry_builder b{img.bytes.data(), 5, 5, 4};
    b.add_rect({0, 0}, {3, 3}, {1, 1, 1, 1});
    EXPECT_TRUE(img.white(0, 0));
    EXPECT_TRUE(img.white(3, 0));
    EXPECT_TRUE(img.white(0, 3));
    EXPECT_TRUE(img.black(3, 3));
    EXPECT_TRUE(img.black(1, 1));
}

// Cuts instead of rounding, as the drawing code does; a rounding version would be off by one for
// many table entries.
std::uint8_t byte_of(float v) { return static_cast<std::uint8_t>(v * 255.0f); }

// A gradient table: entry i is (i / 1023, 0, 1 - i / 1023, 1).
std::array<float, mapping_floats> gradient_table() {
    // The zero fill leaves green at 0. Red rises while blue falls, so a bar drawn upside down
    // cannot pass.
    std::array<float, mapping_floats> t{};
    for (int i = 0; i < mapping_entries; ++i) {
        t[i * 4] = static_cast<float>(i) / 1023.0f;
        t[i * 4 + 2] = 1.0f - static_cast<float>(i) / 1023.0f;
        t[i * 4 + 3] = 1.0f;
    }
    return t;
}

// Runs once with the float table and once with its packed form; both must give the same bytes in
// the buffer.
TEST(ScaleBurnIn, ColourBarShowsTheTopEntryInTheTopRow) {
    const auto table = gradient_table();
    std::array<unsigned int, mapping_entries> packed{};
    for (int i = 0; i < mapping_entries; ++i) {
        packed[i] = pack_mapping_entry(table.data() + i * 4);
    }
    for (int is_packed : {0, 1}) {
        false_color engine;
        rgba_image img(40, 64);
        scale_buffer_output out;
        out.size = {40, 64};
        // The mapping is an untyped pointer, so mapping_packed must match the kind of table it
        // points to.
        out.mapping = is_packed ? static_cast<const void*>(packed.data()) : table.data();
        out.mapping_packed = is_packed;
        out.buffer = img.bytes.data();
        out.buffer_size = img.bytes.size();
        out.buffer_width = 40;
        out.buffer_height = 64;
        engine.draw_scale_to_buffer({}, out);
        // Column 0 lies outside the border; rows map linearly from entry 1023 down to entry 0.
        struct row_case {
            std::uint32_t y;
            int entry;
        };
        // Row 31 of 0 to 63 lies at 1023 * 32 / 63 = 519.6, which is expected as entry 520.
        for (const row_case& r : {row_case{0, 1023}, row_case{31, 520}, row_case{63, 0}}) {
            const std::uint8_t* p = img.px(0, r.y);
            EXPECT_EQ(p[0], byte_of(table[r.entry * 4])) << is_packed << " row " << r.y;
            EXPECT_EQ(p[2], byte_of(table[r.entry * 4 + 2])) << is_packed << " row " << r.y;
            EXPECT_EQ(p[3], 255) << is_packed << " row " << r.y;
        }
        // The border runs one and two pixels inside the buffer.
        EXPECT_TRUE(img.white(20, 1)) << is_packed;
        EXPECT_TRUE(img.white(20, 2)) << is_packed;
        // The table's green is 0, so the bar itself can never look white here; a white pixel would
        // mean a third border line.
        EXPECT_FALSE(img.white(20, 3)) << is_packed;
    }
}

// A tick is as many rows thick as the scale factor, while the border never gets thinner than two
// pixels: factors 1, 2 and 3 give 2, 2 and 3.
TEST(ScaleBurnIn, TickMarksAndBorderGrowWithTheBufferScale) {
    struct scale_case {
        float s;
        int tick_rows;
        int border;
    };
    for (const scale_case& c : {scale_case{1.0f, 1, 2}, scale_case{2.0f, 2, 2}, scale_case{3.0f, 3, 3}}) {
        false_color engine;
        rgba_image img(200, 200);
        scale_buffer_output out;
        out.size = {200, 200};
        out.buffer_scale = c.s;
        // With zero margins the strip starts at the buffer's corner, so strip and buffer
        // coordinates are the same below.
        out.place_in_buffer = true;
        out.margins = {0, 0};
        out.buffer = img.bytes.data();
        out.buffer_size = img.bytes.size();
        out.buffer_width = 200;
        out.buffer_height = 200;
        engine.draw_scale_to_buffer({}, out); // IRE ticks, no font, no colour bar
        // The strip is 40 pixels wide at factor 1, and 120 at factor 3, which still fits the
        // buffer of 200. Labelled ticks are 5 long and plain ones 3, times the factor.
        const int right = static_cast<int>(40 * c.s);
        const int labelled = static_cast<int>(5 * c.s);
        const int plain = static_cast<int>(3 * c.s);
        // 50 % (labelled) sits at row 100, 45 % (unlabelled) at row 110.
        for (int k = 0; k < c.tick_rows; ++k) {
            EXPECT_TRUE(img.white(labelled - 1, 100 + k)) << c.s << " row " << k;
            // The right tick ends two pixels before the strip's edge. At factor 1 it covers
            // columns 33 to 37, whose first and last pixels are checked here.
            EXPECT_TRUE(img.white(right - 2 - labelled, 100 + k)) << c.s;
            EXPECT_TRUE(img.white(right - 3, 100 + k)) << c.s;
            EXPECT_TRUE(img.white(plain - 1, 110 + k)) << c.s;
        }
        EXPECT_TRUE(img.black(labelled, 100)) << c.s;
        EXPECT_TRUE(img.black(plain, 110)) << c.s;
        EXPECT_TRUE(img.black(labelled - 1, 100 + c.tick_rows)) << c.s;
        // A thicker tick grows downwards only, so the row above its position stays empty at each
        // factor.
        EXPECT_TRUE(img.black(labelled - 1, 99)) << c.s;
        // Border depth on a row without ticks.
        EXPECT_TRUE(img.black(0, 105)) << c.s;
        for (int d = 1; d <= c.border; ++d) {
            EXPECT_TRUE(img.white(d, 105)) << c.s << " depth " << d;
        }
        EXPECT_TRUE(img.black(c.border + 1, 105)) << c.s;
        EXPECT_TRUE(img.black(right + 1, 105)) << c.s;
    }
}

// The two runs differ only in the init call, so pixels that differ between the images come from
// the labels.
TEST(ScaleBurnIn, LabelsAreDrawnOnlyWithAFont) {
    rgba_image without(80, 120), with(80, 120);
    for (rgba_image* img : {&without, &with}) {
        false_color engine;
        if (img == &with) {
            engine.init(true);
        }
        scale_buffer_output out;
        out.size = {80, 120};
        out.buffer = img->bytes.data();
        out.buffer_size = img->bytes.size();
        out.buffer_width = 80;
        out.buffer_height = 120;
        engine.draw_scale_to_buffer({}, out);
    }
    int differing = 0;
    for (std::size_t i = 0; i < with.bytes.size(); i += 4) {
        // Compares alpha alone, one count per pixel.
        differing += with.bytes[i + 3] != without.bytes[i + 3] ? 1 : 0;
    }
    EXPECT_GT(differing, 20);
}

TEST(ScaleBurnIn, WritesStayInsideASmallerBufferSize) {
    false_color engine;
    engine.init(true);
    const auto table = gradient_table();
    // The last 16 bytes are a guard of four pixels behind the size given to the engine; 0xab shows
    // whether they were touched.
    std::vector<std::uint8_t> bytes(40 * 10 * 4 + 16, 0xab);
    scale_buffer_output out;
    out.size = {40, 100};
    out.mapping = table.data();
    out.clear_buffer = false;
    out.buffer = bytes.data();
    out.buffer_size = 40 * 10 * 4; // the buffer claims 100 rows but holds 10
    out.buffer_width = 40;
    out.buffer_height = 100;
    engine.draw_scale_to_buffer({}, out);
    for (std::size_t i = 40 * 10 * 4; i < bytes.size(); ++i) {
        ASSERT_EQ(bytes[i], 0xab) << i;
    }
}

// The fill of 7 also reveals a call that clears the buffer before it rejects the size. A zero
// width and a negative height are each tried with the other side valid.
TEST(ScaleBurnIn, NonPositiveSizeDrawsNothing) {
    for (glm::vec2 size : {glm::vec2(0, 10), glm::vec2(10, -1)}) {
        false_color engine;
        rgba_image img(10, 10);
        img.bytes.assign(img.bytes.size(), 7);
        scale_buffer_output out;
        out.size = size;
        out.buffer = img.bytes.data();
        out.buffer_size = img.bytes.size();
        out.buffer_width = 10;
        out.buffer_height = 10;
        engine.draw_scale_to_buffer({}, out);
        EXPECT_TRUE(std::all_of(img.bytes.begin(), img.bytes.end(), [](std::uint8_t b) { return b == 7; }));
    }
}

} // namespace
