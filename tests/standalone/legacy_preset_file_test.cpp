/*
 * These tests feed hand-built JSON to read_legacy_preset_text() and check the handles, settings
 * and log lines that result. The sliders array is flat, with eight values per slider: position,
 * four colour channels, sharp flag, grey flag and enabled flag. The reader works in stages,
 * settings first and then the handle list, so a failure leaves behind what the earlier stages had
 * set. legacy_text() builds well-formed input, and the error cases add raw strings of their own.
 */
#include "standalone/legacy_preset_file.h"

#include "standalone/preset_file.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

using namespace hyc;

namespace {

struct slider {
    float pos;
    float rgba[4];
    // The two flags are raw JSON text and not bools, so a test can write them as a number, a bare
    // word or a quoted string.
    const char* sharp_down;
    const char* grey_down;
    float enabled;
};

// extra goes in verbatim ahead of the other members, so it has to end with its own comma; an empty
// string leaves the version out.
std::string legacy_text(const std::vector<slider>& sliders, const char* extra = R"("plugin_version": "3.2", )") {
    std::string array;
    for (const auto& s : sliders) {
        if (!array.empty())
            array += ", ";
        array += std::to_string(s.pos) + ", " + std::to_string(s.rgba[0]) + ", " + std::to_string(s.rgba[1]) + ", " +
                 std::to_string(s.rgba[2]) + ", " + std::to_string(s.rgba[3]) + ", " + s.sharp_down + ", " +
                 s.grey_down + ", " + std::to_string(s.enabled);
    }
    return std::string("{") + extra + R"("transparency": 0.75, "saturation": 2, "sliders": [)" + array + "]}";
}

// Four handles stand for an earlier list, so a test can tell a replaced list from one left alone
// by its size.
std::vector<indicator_data> previous_list() { return std::vector<indicator_data>(4); }

} // namespace

TEST(LegacyPreset, SlidersBecomeHandlesFromTheTopDown) {
    orvo::test::log_capture log;
    std::vector<indicator_data> sdr = previous_list();
    false_color_settings s;
    // Positions run from 0 to 1 here and are scaled by 100, so 0.5 becomes 50. The fourth slider
    // has enabled 0 and yields no handle, which leaves three.
    const std::string text = legacy_text({{1.0f, {1, 0, 0, 1}, "1", "0", 1},
                                          {0.5f, {0, 1, 0, 1}, "\"true\"", "\"1\"", 1},
                                          {0.0f, {0, 0, 1, 0.5f}, "0", "false", 1},
                                          {0.2f, {1, 1, 1, 1}, "0", "0", 0}});
    ASSERT_TRUE(read_legacy_preset_text(text.c_str(), sdr, s));
    ASSERT_EQ(sdr.size(), 3u);
    EXPECT_EQ(s.opacity, 0.75f);
    EXPECT_EQ(s.mode, 2);
    EXPECT_FLOAT_EQ(sdr[0].pos, 100.0f);
    EXPECT_FLOAT_EQ(sdr[1].pos, 50.0f);
    EXPECT_FLOAT_EQ(sdr[2].pos, 0.0f);
    EXPECT_TRUE(sdr[0].locked);
    EXPECT_FALSE(sdr[1].locked);
    EXPECT_TRUE(sdr[2].locked);
    EXPECT_TRUE(sdr[0].sharp_down);
    EXPECT_TRUE(sdr[1].sharp_down && sdr[1].grayscale_down);
    EXPECT_FALSE(sdr[1].grayscale_up);
    EXPECT_TRUE(sdr[2].grayscale_up); // the range below the handle above it is grey
    EXPECT_EQ(sdr[2].rgba, glm::vec4(0, 0, 1, 0.5f));
    for (const auto& h : sdr) {
        EXPECT_FALSE(h.sharp_up);
        EXPECT_EQ(h.ind_id, -1);
    }
    EXPECT_EQ(log.at("debug"), std::vector<std::string>{"false_color::import_legacy_preset preset from version: 3.2"});
}

TEST(LegacyPreset, ListLengthRules) {
    // Reading stops at the first disabled slider, at fifteen handles or at the end of the array,
    // whichever comes first. A disabled first slider therefore gives an empty list even though an
    // enabled one follows.
    struct row {
        std::vector<slider> sliders;
        std::size_t handles;
        const char* what;
    };
    std::vector<slider> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back({1.0f - static_cast<float>(i) / 16.0f, {1, 1, 1, 1}, "0", "0", 1});
    const std::vector<row> rows = {
        {{{1, {1, 1, 1, 1}, "0", "0", 0}, {0.5f, {1, 1, 1, 1}, "0", "0", 1}}, 0, "first disabled"},
        {sixteen, 15, "at most fifteen"},
        {{{1, {1, 1, 1, 1}, "0", "0", 1}, {0, {1, 1, 1, 1}, "0", "0", 1}}, 2, "array ends"},
    };
    for (const auto& r : rows) {
        std::vector<indicator_data> sdr = previous_list();
        false_color_settings s;
        ASSERT_TRUE(read_legacy_preset_text(legacy_text(r.sliders).c_str(), sdr, s)) << r.what;
        ASSERT_EQ(sdr.size(), r.handles) << r.what;
        if (!sdr.empty()) {
            // Locking goes by place in the list, not by position: the sixteen-slider row is cut
            // after 1 - 14/16 = 0.125, and that handle is locked although it is not at 0.
            EXPECT_TRUE(sdr.front().locked) << r.what;
            EXPECT_TRUE(sdr.back().locked) << r.what;
            for (std::size_t i = 1; i + 1 < sdr.size(); ++i)
                EXPECT_FALSE(sdr[i].locked) << r.what << " handle " << i;
        }
    }
}

TEST(LegacyPreset, SettingsOutsideTheirRangeAreMended) {
    struct row {
        const char* members;
        float opacity;
        int mode;
    };
    // Opacity is clamped to 0..1, but a mode out of range falls back to 0 and not to the nearest
    // valid one: 99 gives 0, while 4 is kept. The starting values 0.5 and 2 match no expected
    // result, so a setting left untouched would show.
    for (const row r : {row{R"("transparency": -5, "saturation": 99)", 0.0f, 0},
                        row{R"("transparency": 1.5, "saturation": -1)", 1.0f, 0},
                        row{R"("transparency": 0, "saturation": 4)", 0.0f, 4}}) {
        std::vector<indicator_data> sdr;
        false_color_settings s;
        s.opacity = 0.5f;
        s.mode = 2;
        const std::string text = std::string("{") + r.members + R"(, "sliders": [1, 1, 1, 1, 1, 0, 0, 1]})";
        ASSERT_TRUE(read_legacy_preset_text(text.c_str(), sdr, s)) << r.members;
        EXPECT_EQ(s.opacity, r.opacity) << r.members;
        EXPECT_EQ(s.mode, r.mode) << r.members;
    }
}

TEST(LegacyPreset, ModeOneStillFillsTheSdrListAndVersionMayBeAbsent) {
    orvo::test::log_capture log;
    std::vector<indicator_data> sdr;
    false_color_settings s;
    std::string text = legacy_text({{1, {1, 1, 1, 1}, "0", "0", 1}, {0, {0, 0, 0, 1}, "0", "0", 1}}, "");
    // The 15 characters replaced are the whole member, and the new value is quoted to show that a
    // number given as a string is accepted too.
    text.replace(text.find("\"saturation\": 2"), 15, "\"saturation\": \"1\"");
    ASSERT_TRUE(read_legacy_preset_text(text.c_str(), sdr, s));
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(sdr.size(), 2u);
    EXPECT_EQ(log.at("debug"),
              std::vector<std::string>{"false_color::import_legacy_preset preset from version: unknown"});
}

TEST(LegacyPreset, ErrorsAreLoggedAndKeepWhatWasSet) {
    struct row {
        std::string text;
        bool settings_set;
        std::size_t handles_left; // the list held four before
    };
    // The rows follow the reader's stages. Bad JSON, a missing or unusable transparency and an
    // oversized array fail before anything is set. A missing sliders array fails after the
    // settings but before the list is cleared. A bad slider fails with the list cleared and the
    // handles before it kept, so a bad second slider leaves one.
    const std::vector<row> rows = {
        {"not json", false, 4},
        {R"({"transparency": 0.75, "saturation": 2})", true, 4},
        {R"({"saturation": 2, "sliders": []})", false, 4},
        {legacy_text({{1, {1, 1, 1, 1}, "0.5", "0", 1}}), true, 0},
        {legacy_text({{1, {1, 1, 1, 1}, "0", "0", 1}, {0, {1, 1, 1, 1}, "\"maybe\"", "0", 1}}), true, 1},
        {R"({"transparency": "nan", "saturation": 2, "sliders": []})", false, 4},
        {"", false, 4},
        {R"({"a": )" + std::string(100000, '['), false, 4},
        {legacy_text(std::vector<slider>(preset_max_values / 8 + 1, {1, {1, 1, 1, 1}, "0", "0", 1})), false, 4},
        {R"({"transparency": 0.75, "saturation": 2, "sliders": [1e38, 1, 1, 1, 1, 0, 0, 1]})", true, 0},
    };
    for (const auto& r : rows) {
        orvo::test::log_capture log;
        std::vector<indicator_data> sdr = previous_list();
        false_color_settings s;
        EXPECT_FALSE(read_legacy_preset_text(r.text.c_str(), sdr, s)) << r.text;
        EXPECT_EQ(s.opacity == 0.75f && s.mode == 2, r.settings_set) << r.text;
        EXPECT_EQ(sdr.size(), r.handles_left) << r.text;
        const auto errors = log.at("error");
        ASSERT_EQ(errors.size(), 1u) << r.text;
        // rfind with start 0 can match only at the beginning, so this is a prefix test that leaves
        // the rest of the message free.
        EXPECT_EQ(errors[0].rfind("false_color::import_legacy_preset ", 0), 0u) << errors[0];
    }
}
