// Layouts whose blocks are unpacked where they are decoded, in every block layout the matrix writes:
// each loads the same way fresh, after a noise picture filled the reused memory, and five times in
// a row, within a step of the values the matrix computes from its samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "tests/support/log_capture.h"
#include "tiff_files.h"
#include "tiff_matrix.h"

namespace orvo::image {
namespace {

using namespace test;

// Sample k of pixel i of a record loaded by image::load, in [0, 1].
double sample_of(const loaded& l, unsigned bits, std::uint64_t i) {
    if (bits == 8)
        return l.pixels[i] / 255.0;
    if (bits == 16) {
        std::uint16_t v = 0;
        std::memcpy(&v, l.pixels.data() + 2 * i, 2);
        return v / 65535.0;
    }
    float v = 0;
    std::memcpy(&v, l.pixels.data() + 4 * i, 4);
    return v;
}

TEST(TiffReload, UnpackedLayoutsLoadTheSameFreshAfterNoiseAndFiveTimesInARow) {
    const matrix_layout layouts[] = {
        {tiff_colour::cmyk, 4, tiff_number::uint, tiff_extra::none},
        {tiff_colour::cmyk, 10, tiff_number::uint, tiff_extra::unassociated},
        {tiff_colour::min_is_white, 12, tiff_number::uint, tiff_extra::associated},
        {tiff_colour::rgb, 24, tiff_number::uint, tiff_extra::none},
        {tiff_colour::min_is_black, 5, tiff_number::sint, tiff_extra::none},
        {tiff_colour::palette, 6, tiff_number::uint, tiff_extra::none},
        {tiff_colour::rgb, 3, tiff_number::uint, tiff_extra::none},
    };
    for (const matrix_layout& l : layouts)
        for (const matrix_blocks& b : matrix_block_layouts()) {
            SCOPED_TRACE(layout_name(l) + ", " + blocks_name(b));
            const std::string path = fixture("reload_" + matrix_file_name(l, b));
            ASSERT_EQ(write_matrix_tiff(path, l, b), "");
            orvo::test::log_capture log;
            const loaded fresh = load_fresh(path);
            ASSERT_TRUE(fresh.ok) << log.text();
            EXPECT_FALSE(fresh.incomplete) << log.text();
            const std::uint64_t pixels = std::uint64_t(k_matrix_width) * k_matrix_height;
            const auto bits = unsigned(fresh.pixels.size() * 8 / (pixels * 4));
            double worst = 0;
            for (std::uint32_t y = 0; y < k_matrix_height; ++y)
                for (std::uint32_t x = 0; x < k_matrix_width; ++x) {
                    const std::array<double, 4> want = expected_rgba(l, x, y);
                    // Grey and its alpha arrive as (grey, alpha, grey, opaque).
                    const bool grey_alpha =
                        (l.colour == tiff_colour::min_is_white || l.colour == tiff_colour::min_is_black) &&
                        l.extra != tiff_extra::none;
                    const std::array<double, 4> as_delivered =
                        grey_alpha ? std::array<double, 4>{want[0], want[3], want[0], 1.0} : want;
                    for (unsigned k = 0; k < 4; ++k)
                        worst = std::max(
                            worst, std::abs(sample_of(fresh, bits, (std::uint64_t(y) * k_matrix_width + x) * 4 + k) -
                                            as_delivered[k]));
                }
            EXPECT_LE(worst, 1.0 / 255.0 + 1e-5);
            EXPECT_TRUE(load_after_noise(path) == fresh) << "after a noise picture";
            for (int i = 0; i < 5; ++i)
                EXPECT_TRUE(load_fresh(path) == fresh) << "load " << i + 2;
        }
}

} // namespace
} // namespace orvo::image
