/*
 * These tests pin the engine's state rules: what a new engine holds, which of its two handle lists
 * a mode works on, and how font and preset loading change it. The engine keeps an SDR and an HDR
 * list side by side, and settings.mode picks the active one: 1 means HDR, and the other modes
 * tried mean SDR. Tests that change an engine build a fresh one per case, so no edit carries over.
 */
#include "standalone/false_color.h"

#include <array>

#include <gtest/gtest.h>

#include "orvo/color/transfer_functions.h"
#include "standalone/preset_file.h"

using namespace hyc;
namespace tf = orvo::color::transfer_functions;

namespace {

TEST(FalseColorEngine, NewEngineHoldsTheDefaultLists) {
    false_color engine;
    ASSERT_EQ(engine.sdr_indicators.size(), 10u);
    const std::array<float, 10> sdr_pos = {0, 2.5f, 4, 38, 42, 52, 56, 97, 99, 100};
    for (std::size_t i = 0; i < sdr_pos.size(); ++i) {
        const indicator_data& h = engine.sdr_indicators[i];
        EXPECT_EQ(h.pos, sdr_pos[i]) << i;
        EXPECT_EQ(h.locked, i == 0 || i == 9) << i;
        EXPECT_TRUE(h.sharp_down) << i;
        EXPECT_FALSE(h.sharp_up) << i;
        EXPECT_EQ(h.ind_id, -1) << i;
        EXPECT_EQ(h.rgba.a, 1.0f) << i;
    }

    ASSERT_EQ(engine.hdr_indicators.size(), 6u);
    const std::array<float, 6> nits = {0, 203, 450, 600, 1000, 10000};
    const std::array<int, 6> ids = {-1, 0, -1, -1, 1, -1};
    const std::array<bool, 6> locked = {true, true, false, false, true, true};
    for (std::size_t i = 0; i < nits.size(); ++i) {
        const indicator_data& h = engine.hdr_indicators[i];
        // A position is the PQ code of the nits as a percentage of the scale, so 10000 nits, the
        // PQ peak, sits at 100. The first handle is compared with a plain 0 because the PQ formula
        // gives a tiny positive value at 0 nits.
        EXPECT_EQ(h.pos, i == 0 ? 0.0f : tf::linear_nits_to_pq(nits[i]) * 100.0f) << i;
        EXPECT_EQ(h.ind_id, ids[i]) << i;
        EXPECT_EQ(h.locked, locked[i]) << i;
        EXPECT_EQ(h.sharp_up, i == 3) << i;
        EXPECT_FALSE(h.sharp_down) << i;
    }
    EXPECT_EQ(engine.selected, -1);
    EXPECT_EQ(engine.scale_width, 40.0f);
    EXPECT_EQ(engine.font, nullptr);
}

TEST(FalseColorEngine, OnlyModeOneWorksOnTheHdrList) {
    for (int mode : {0, 1, 2, 3, 4}) {
        false_color engine;
        false_color_settings s;
        s.mode = mode;
        // A flagged handle joins both lists, giving 11 SDR and 7 HDR handles. process() drops
        // flagged handles from the active list only: mode 1 ends with 11 and 6, the other modes
        // with 10 and 7.
        engine.sdr_indicators.insert(engine.sdr_indicators.begin(), engine.sdr_indicators[5]);
        engine.sdr_indicators.front().to_delete = true;
        engine.hdr_indicators.push_back(engine.hdr_indicators[2]);
        engine.hdr_indicators.back().to_delete = true;
        std::array<float, mapping_floats> t{};
        engine.process(s, t.data());
        const bool hdr = mode == 1;
        EXPECT_EQ(engine.sdr_indicators.size(), hdr ? 11u : 10u) << mode;
        EXPECT_EQ(engine.hdr_indicators.size(), hdr ? 6u : 7u) << mode;
        // Comparing addresses shows that the result refers to the engine's own list and not to a
        // copy, so edits made through it reach the engine.
        EXPECT_EQ(&engine.active_indicators(s), hdr ? &engine.hdr_indicators : &engine.sdr_indicators) << mode;
    }
}

TEST(FalseColorEngine, WhiteLevelIndicesBeyondOneMeanThreeHundredNits) {
    const std::array<std::pair<int, float>, 6> cases = {
        {{0, 100}, {1, 203}, {2, 300}, {3, 300}, {-1, 300}, {1000, 300}}};
    for (const auto& [idx, nits] : cases) {
        EXPECT_EQ(white_level_nits(idx), nits) << idx;
    }
}

TEST(FalseColorEngine, InitLoadsTheFontWithoutATextureAndReleaseIsRepeatable) {
    false_color engine;
    engine.release();
    EXPECT_EQ(engine.font, nullptr);
    EXPECT_TRUE(engine.init(true));
    ASSERT_NE(engine.font, nullptr);
    EXPECT_EQ(engine.font->glyphs.size(), 15u);
    EXPECT_EQ(engine.font->texture, 0u);
    CustomFontLoader* first = engine.font.get();
    EXPECT_TRUE(engine.init(true));
    // The same address after a second init() means the loaded font is kept, so pointers into it
    // stay valid until release().
    EXPECT_EQ(engine.font.get(), first);
    engine.release();
    EXPECT_EQ(engine.font, nullptr);
    engine.release();
    EXPECT_EQ(engine.font, nullptr);
}

TEST(FalseColorEngine, PresetTextFillsTheListOfItsOwnMode) {
    for (int text_mode : {0, 1}) {
        false_color_settings source;
        source.mode = text_mode;
        std::vector<indicator_data> three = default_sdr_indicators();
        three.resize(3);
        three.back().pos = 100.0f;
        const std::string text = serialize(three, source);

        false_color engine;
        false_color_settings settings;
        // Starting in the opposite mode proves that the mode is taken from the text and that the
        // list is chosen after it is read.
        settings.mode = 1 - text_mode;
        ASSERT_TRUE(engine.deserialize(text.c_str(), settings)) << text_mode;
        EXPECT_EQ(settings.mode, text_mode);
        EXPECT_EQ(engine.active_indicators(settings).size(), 3u) << text_mode;
        EXPECT_EQ((text_mode == 1 ? engine.sdr_indicators : engine.hdr_indicators).size(), text_mode == 1 ? 10u : 6u)
            << "the other list stays";
    }
}

} // namespace
