// LUT smoothing: what must come out unchanged, how the chroma-dependent radius and the mirrored
// edges behave, and that the parallel passes give the same table as the serial ones.
#include "orvo/color/lut_smooth.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "orvo/color/lut.h"
#include "orvo/core/task_manager.h"
#include "tests/color/lut_fixture.h"

namespace orvo::color {
namespace {

// Values that no line runs monotonically through: a hash of the entry index.
std::vector<float> rough_table(unsigned n, unsigned stride) {
    std::vector<float> t(std::size_t(n) * n * n * stride);
    // The fixed seed gives every call with the same arguments the same table; the state wraps
    // modulo 2^32, which is well defined for unsigned arithmetic.
    std::uint32_t x = 12345;
    for (float& v : t) {
        x = x * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly, so values lie in [0, 1): the
        // largest is 16777215 / 16777216.
        v = static_cast<float>(x >> 8) / static_cast<float>(1u << 24);
    }
    return t;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    // The size check must come first, or memcmp could read past the end of b. Comparing bytes
    // tells -0.0 from 0.0, which == would not.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(lut_smooth, zero_or_invalid_radii_copy_the_table_bit_for_bit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto src = rough_table(9, 4);
    struct row {
        const char* name;
        float chroma, neutral;
    };
    for (const row r : {row{"zero", 0, 0}, row{"negative", -3, -1}, row{"NaN", nan, nan}, row{"NaN and 0", nan, 0}}) {
        // The filler -7 lies outside the [0, 1) range of the source, so an entry left unwritten
        // fails the comparison.
        std::vector<float> dst(src.size(), -7.0f);
        smooth_lut(src.data(), dst.data(), 9, std::uint8_t{4}, r.chroma, r.neutral, 0.5f, 0.1f);
        EXPECT_TRUE(same_bits(src, dst)) << r.name;
        auto in_place = src;
        smooth_lut(in_place.data(), in_place.data(), 9, std::uint8_t{4}, r.chroma, r.neutral, 0.5f, 0.1f);
        EXPECT_TRUE(same_bits(src, in_place)) << r.name << " in place";
    }
    // N = 1 is copied whatever the radii.
    const std::vector<float> one = {0.1f, 0.2f, 0.3f};
    std::vector<float> out(3, 0.0f);
    smooth_lut(one.data(), out.data(), 1, std::uint8_t{3}, 5.0f, 5.0f, 0.0f, 0.1f);
    EXPECT_TRUE(same_bits(one, out));
}

TEST(lut_smooth, null_tables_or_no_points_write_nothing) {
    std::vector<float> dst(3, 9.0f);
    const std::vector<float> src(3, 0.5f);
    smooth_lut(nullptr, dst.data(), 1, 2.0f, 2.0f, 0.0f);
    smooth_lut(src.data(), nullptr, 1, 2.0f, 2.0f, 0.0f);
    smooth_lut(src.data(), dst.data(), 0, std::uint8_t{3}, 2.0f, 2.0f, 0.0f);
    EXPECT_EQ(dst, (std::vector<float>{9, 9, 9}));
}

TEST(lut_smooth, a_constant_table_comes_out_unchanged) {
    // 5 and 17 lie on either side of 16, the size from which the passes can be shared among
    // workers.
    for (const unsigned n : {5u, 17u}) {
        std::vector<float> src;
        for (std::size_t i = 0; i < std::size_t(n) * n * n; ++i)
            src.insert(src.end(), {0.7f, 0.2f, 0.4f, 0.5f});
        std::vector<float> dst(src.size());
        // Without a stride argument the call takes four floats per entry, which is how src was
        // filled.
        smooth_lut(src.data(), dst.data(), n, 3.0f, 1.0f, 0.3f, 0.1f);
        for (std::size_t i = 0; i < src.size(); ++i)
            ASSERT_NEAR(dst[i], src[i], 2e-5) << "N " << n << " float " << i;
    }
}

TEST(lut_smooth, only_grey_points_are_blurred_when_the_chroma_radius_is_zero) {
    constexpr unsigned n = 9;
    const auto src = rough_table(n, 3);
    std::vector<float> dst(src.size());
    smooth_lut(src.data(), dst.data(), n, std::uint8_t{3}, 0.0f, 2.0f, 0.5f, 0.0f);
    int grey_changed = 0;
    for (unsigned b = 0; b < n; ++b)
        for (unsigned g = 0; g < n; ++g)
            for (unsigned r = 0; r < n; ++r) {
                // Red runs fastest and blue slowest: (r, g, b) = (2, 1, 0) gives ((0 * 9 + 1) * 9
                // + 2) * 3 = 33.
                const std::size_t e = ((b * n + g) * n + r) * 3;
                const unsigned hi = std::max({r, g, b}), lo = std::min({r, g, b});
                // Integer form of (hi - lo) / (n - 1) >= 0.5, the limit passed to the call. With n
                // = 9 a spread of 4 or more must stay unchanged; spreads of 1 to 3 lie in between
                // and are not checked.
                if ((hi - lo) * 2 >= n - 1) {
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(dst[e + c], src[e + c], 2e-5) << "colourful point " << r << "," << g << "," << b;
                } else if (hi == lo && std::fabs(dst[e] - src[e]) > 1e-3f) {
                    ++grey_changed;
                }
            }
    // Without this count, a function that merely copied the table would pass.
    EXPECT_GT(grey_changed, 0);
}

TEST(lut_smooth, a_spike_spreads_to_its_neighbours_and_tiny_tables_stay_finite) {
    constexpr unsigned n = 11, c = 5;
    std::vector<float> src(std::size_t(n) * n * n * 3, 0.3f);
    // Entry (5 * 11 + 5) * 11 + 5 = 665, so float 1995; only its red value is raised.
    const std::size_t centre = ((c * n + c) * n + c) * 3;
    src[centre] = 0.9f;
    std::vector<float> dst(src.size());
    smooth_lut(src.data(), dst.data(), n, std::uint8_t{3}, 1.5f, 1.5f, 0.0f, 0.0f);
    const auto at = [&](unsigned r, unsigned g, unsigned b) { return dst[((b * n + g) * n + r) * 3]; };
    EXPECT_LT(at(c, c, c), 0.85f);
    EXPECT_GT(at(c, c, c), 0.3f);
    // The neighbours cover all three axes, so a blur that left out one of them would fail here.
    for (const auto [r, g, b] :
         {std::array{c - 1, c, c}, std::array{c + 1, c, c}, std::array{c, c + 1, c}, std::array{c, c, c - 1}})
        EXPECT_GT(at(r, g, b), 0.3f + 1e-3f) << r << "," << g << "," << b;
    EXPECT_NEAR(at(0, 0, 0), 0.3f, 1e-4) << "far corners keep their value";

    // Two points and the widest kernel: every tap is mirrored into the two grid points.
    auto two = rough_table(2, 3);
    // After a single reflection, a tap four points out would still miss a two-point grid. The call
    // also works in place.
    smooth_lut(two.data(), two.data(), 2, std::uint8_t{3}, 5.0f, 5.0f, 0.0f, 0.1f);
    for (const float v : two)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(lut_smooth, the_lut_member_smooths_its_own_table) {
    lut l;
    l.smooth(2.0f, 2.0f, 0.0f, 0.1f); // empty: nothing happens
    EXPECT_TRUE(l.values.empty());
    l.create_identity(5);
    // Entry 62 is the middle point (2, 2, 2), as (2 * 5 + 2) * 5 + 2 = 62; its identity red is 2 /
    // 4 = 0.5.
    l.values[3 * 62] = 0.9f; // one red value off the identity
    const auto before = l.values;
    l.smooth(2.0f, 2.0f, 0.0f, 0.1f);
    ASSERT_EQ(l.values.size(), before.size());
    EXPECT_NE(l.values, before);
}

TEST(lut_smooth, the_result_does_not_depend_on_the_number_of_worker_threads) {
    // N >= 16 shares each pass with the core task manager's workers; without a running manager the
    // calling thread does it all.
    for (const unsigned n : {16u, 23u}) {
        const auto src = rough_table(n, 4);
        std::vector<float> alone(src.size());
        smooth_lut(src.data(), alone.data(), n, 2.5f, 1.0f, 0.4f, 0.2f);
        // 23 points split evenly among neither 3 nor 8 workers, so uneven shares are covered too.
        for (const int workers : {1, 3, 8}) {
            core::task_manager::start(workers);
            std::vector<float> shared(src.size());
            smooth_lut(src.data(), shared.data(), n, 2.5f, 1.0f, 0.4f, 0.2f);
            // Stopping in each round also keeps the next N's serial table free of workers started
            // here.
            core::task_manager::stop();
            // Equality to the bit means that the split may not change even the order of the float
            // additions behind an entry, since that could alter its last bits.
            EXPECT_TRUE(same_bits(alone, shared)) << "N " << n << ", " << workers << " workers";
        }
    }
}

} // namespace
} // namespace orvo::color
