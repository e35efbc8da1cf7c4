/*
 * Checks the tick tables of the six scale types and the text that names a position on a scale.
 * Positions are percentages of the scale's height, so the tests convert code values, millivolts
 * and nits to percent for the tables, and go the other way for the labels. The enum values 0 to 5
 * select the type in both functions, and the tests also pass values outside that range to pin down
 * what each function then does.
 */
#include "standalone/scale_ticks.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvo/color/transfer_functions.h"
#include "tests/support/log_capture.h"

using namespace hyc;
namespace tf = orvo::color::transfer_functions;

namespace {

// Drops the ticks that have no text and keeps the table's order, so the expected lists below read
// from the top of the scale down.
std::vector<std::string> labels_of(const scale_tick_table& t) {
    std::vector<std::string> out;
    for (const auto& [pos, label] : t) {
        if (label[0] != '\0') {
            out.emplace_back(label);
        }
    }
    return out;
}

TEST(ScaleTicks, TablesHoldTheirEntriesAndLabels) {
    struct table_case {
        scale_type type;
        std::size_t entries;
        std::vector<std::string> labels;
        float top;
    };
    const std::vector<table_case> cases = {
        {scale_ire, 21, {"90", "80", "70", "60", "50", "40", "30", "20", "10"}, 100.0f},
        {scale_8bit, 17, {"255", "224", "192", "160", "128", "96", "64", "32", "0"}, 100.0f},
        {scale_10bit, 17, {"1023", "896", "768", "640", "512", "384", "256", "128", "0"}, 100.0f},
        {scale_mv, 15, {"700", "600", "500", "400", "300", "200", "100", "0"}, 100.0f},
        {scale_pq, 10, {"10k", "4k", "2k", "1k", "600", "300", "100", "48", "10", "0"}, 100.0f},
        {scale_hlg, 38, {"1k", "100", "10", "1", "0"}, 100.0f},
    };
    for (const auto& c : cases) {
        const scale_tick_table& t = *get_scale_values(c.type);
        // Stops the test on a wrong size, so front() below is not called on an empty table.
        ASSERT_EQ(t.size(), c.entries) << c.type;
        EXPECT_EQ(labels_of(t), c.labels) << c.type;
        EXPECT_NEAR(t.front().first, c.top, 1e-4f) << c.type;
        for (std::size_t i = 1; i < t.size(); ++i) {
            // The strict comparison rules out two ticks at the same position as well as a wrong
            // order.
            EXPECT_LT(t[i].first, t[i - 1].first) << c.type << " entry " << i << " runs top down";
        }
    }
}

TEST(ScaleTicks, PositionsArePinnedToTheirUnits) {
    EXPECT_EQ(ire_values[1].first, 95.0f);
    EXPECT_STREQ(ire_values.front().second, "");
    EXPECT_STREQ(ire_values.back().second, "");
    // Exact equality holds only if the table is computed the same way, in double and then cut to
    // float. Code value 240 of 255 lands at about 94.12 percent.
    EXPECT_EQ(bit8_values[1].first, static_cast<float>(240.0 * 100.0 / 255.0));
    EXPECT_STREQ(bit8_values[1].second, "");
    EXPECT_EQ(bit10_values[2].first, static_cast<float>(896.0 * 100.0 / 1023.0));
    EXPECT_EQ(mv_values[2].first, static_cast<float>(600.0 * 100.0 / 700.0));
    EXPECT_EQ(nit_values[3].first, tf::linear_nits_to_pq(1000.0f) * 100.0f);
    // Entry 6 is the 100 nit tick: the PQ curve puts it just above the middle of a scale that
    // reaches 10000 nits.
    EXPECT_NEAR(nit_values[6].first, 50.8078f, 1e-3f);
    // HLG at gamma 1: 100 nits sits at the OETF of 0.1; 48 nits lies between 60 and 40.
    EXPECT_NEAR(nit_values_hlg[9].first, 54.4089f, 1e-3f);
    EXPECT_STREQ(nit_values_hlg[9].second, "100");
    EXPECT_LT(nit_values_hlg[14].first, nit_values_hlg[13].first);
    EXPECT_GT(nit_values_hlg[14].first, nit_values_hlg[15].first);
    EXPECT_EQ(nit_values_hlg.back().first, 0.0f);
}

TEST(ScaleTicks, TypeOutOfRangeGivesAnEmptyTableAndALogLine) {
    orvo::test::log_capture log;
    // -1 and 6 are the nearest values on either side of the valid range.
    for (int type : {-1, 6, 1 << 20}) {
        const scale_tick_table* t = get_scale_values(static_cast<scale_type>(type));
        // The result is never null, even for a bad type, so callers can go through the table
        // without a check.
        ASSERT_NE(t, nullptr) << type;
        EXPECT_TRUE(t->empty()) << type;
    }
    EXPECT_EQ(log.at("error").size(), 3u);
}

// Values are cut, not rounded: 50 percent of 255 is 127.5 and gives "127". The nit scales show
// small values with two decimals and larger ones as whole numbers. On the HLG scale 50 percent
// means 1000 * 0.25 / 3 = 83.3 nits, written "83", and 10 percent means 3.33.
TEST(ScaleValueLabel, WritesThePositionInTheUnitOfTheType) {
    struct label_case {
        int type;
        float x;
        const char* text;
    };
    const float four_nits = tf::linear_nits_to_pq(4.0f) * 100.0f;
    const std::vector<label_case> cases = {
        {0, 42.9f, "42%"},
        {0, 0.0f, "0%"},
        {0, 100.0f, "100%"},
        {1, 100.0f, "255"},
        {1, 50.0f, "127"},
        {2, 50.0f, "511"},
        {2, 100.0f, "1023"},
        {3, 100.0f, "700"},
        {3, 50.0f, "350"},
        {4, four_nits, "4.00"},
        {4, 100.0f, "10000"},
        {4, 0.0f, "0.00"},
        {4, tf::linear_nits_to_pq(203.5f) * 100.0f, "203"},
        {5, 100.0f, "1000"},
        {5, 50.0f, "83"},
        {5, 10.0f, "3.33"},
        {6, 50.0f, "unchanged"},
        {-1, 50.0f, "unchanged"},
    };
    for (const auto& c : cases) {
        // The preset text shows that a type out of range leaves the buffer as it was, instead of
        // writing an empty string.
        char buffer[16] = "unchanged";
        get_scale_value_label(static_cast<scale_type>(c.type), c.x, buffer, 8);
        EXPECT_STREQ(buffer, c.text) << "type " << c.type << " x " << c.x;
    }
}

// Beyond the int range a value is no longer cut to it: the float in its shortest scientific text.
TEST(ScaleValueLabel, WritesValuesBeyondTheIntRangeAsTheyAre) {
    // 2147483520 is the largest float below 2^31 and still prints as a whole number; the next
    // float, 2147483648, is the first to switch to scientific text. Unit conversion comes before
    // that choice: -1e35 percent of 700 prints as -7e+35. NaN is written as 0.
    const struct {
        int type;
        float x;
        const char* text;
    } cases[] = {
        {0, 2147483520.0f, "2147483520%"},
        {0, -2147483520.0f, "-2147483520%"},
        {0, 2147483648.0f, "2.1474836e+09%"},
        {0, -1e35f, "-1e+35%"},
        {1, 1e35f, "2.5500002e+35"},
        {3, -1e35f, "-7e+35"},
        {0, std::numeric_limits<float>::quiet_NaN(), "0%"},
    };
    for (const auto& c : cases) {
        char buffer[32] = "unchanged";
        get_scale_value_label(static_cast<scale_type>(c.type), c.x, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.text) << "type " << c.type << " x " << c.x;
    }
}

TEST(ScaleValueLabel, RespectsTheBufferSize) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // The size includes the terminator: of "10000" only two characters fit into 3 bytes, and the
    // byte behind them must keep its 'x'.
    get_scale_value_label(scale_pq, 100.0f, buffer, 3);
    EXPECT_STREQ(buffer, "10");
    EXPECT_EQ(buffer[3], 'x');
}

} // namespace
