/*
 * Checks the text form of a preset, which holds the false colour settings and the list of handles.
 * serialize writes it as JSON with quoted values, and deserialize reads it back into a list and a
 * settings record that the caller supplies. The tests fill both with known values beforehand,
 * which shows whether a read replaced them, reset them to defaults or left them alone. The reader
 * mends or ignores bad single values, but gives up on broken structure, missing required keys and
 * oversized input. How much has changed by then depends on where it stopped.
 */
#include "standalone/preset_file.h"

#include <clocale>
#include <cstring>

#include <gtest/gtest.h>

using namespace hyc;

namespace {

// Between them the three handles set each stored flag at least once, so a flag that is dropped or
// swapped shows up in a round trip. The positions are already in ascending order.
std::vector<indicator_data> sample_list() {
    std::vector<indicator_data> list(3);
    list[0].pos = 0.0f;
    list[0].locked = true;
    list[0].rgba = {0.63f, 0.24f, 0.71f, 1.0f};
    list[1].pos = 37.5f;
    list[1].rgba = {0.1f, 0.2f, 0.3f, 0.4f};
    list[1].grayscale_up = true;
    list[1].sharp_down = true;
    list[1].ind_id = 0;
    list[2].pos = 100.0f;
    list[2].locked = true;
    list[2].rgba = {1.0f, 0.0f, 0.0f, 1.0f};
    list[2].grayscale_down = true;
    list[2].sharp_up = true;
    list[2].ind_id = 1;
    return list;
}

// Leaves out dragging, to_delete and last_mouse_pos, which belong to a running edit and are not
// written. Floats are compared exactly, which works because the text carries enough digits to
// bring back the same float.
bool same_stored_fields(const indicator_data& a, const indicator_data& b) {
    return a.pos == b.pos && a.locked == b.locked && a.rgba == b.rgba && a.grayscale_up == b.grayscale_up &&
           a.grayscale_down == b.grayscale_down && a.sharp_up == b.sharp_up && a.sharp_down == b.sharp_down &&
           a.ind_id == b.ind_id;
}

// Covers the HDR levels too, so a caller comparing settings read in another mode has to allow for
// mastering_level and white_level_idx not being stored.
bool same_settings(const false_color_settings& a, const false_color_settings& b) {
    return a.mastering_level == b.mastering_level && a.white_level_idx == b.white_level_idx && a.opacity == b.opacity &&
           a.mode == b.mode && a.blur == b.blur && a.use_custom_range == b.use_custom_range &&
           a.custom_min_rgba == b.custom_min_rgba && a.custom_max_rgba == b.custom_max_rgba &&
           a.custom_min == b.custom_min && a.custom_max == b.custom_max && a.scale_type == b.scale_type;
}

// A minimal format-4 text with the required keys and `extra` members before "ranges".
std::string text_with(const std::string& extra, const std::string& ranges = R"([{"rgba": {"r": "1"}}])") {
    // The text in extra goes straight before the "ranges" key, so it must be empty or end with a
    // comma, as in "blur": "3", followed by a space. Each colour gives just its red channel, which
    // is enough for the reader.
    return R"({"custom_min_rgba": {"r": "0"}, "custom_max_rgba": {"r": "1"}, )" + extra + R"("ranges": )" + ranges +
           "}";
}

} // namespace

TEST(PresetFormat4, WritesTheExpectedLayout) {
    std::vector<indicator_data> list(1);
    list[0].rgba = {0.63f, 0.0f, 1.0f, 1.0f};
    false_color_settings s;
    // Every value is quoted, numbers and booleans included. Floats get up to nine significant
    // digits, enough to restore any float exactly, so 0.63 appears as 0.629999995. The HDR keys
    // and ind_id are absent because the mode is 0.
    EXPECT_EQ(serialize(list, s), "{\n"
                                  "    \"mode\": \"0\",\n"
                                  "    \"opacity\": \"1\",\n"
                                  "    \"blur\": \"0\",\n"
                                  "    \"use_custom_range\": \"false\",\n"
                                  "    \"custom_min_rgba\": {\n"
                                  "        \"r\": \"0\",\n"
                                  "        \"g\": \"0\",\n"
                                  "        \"b\": \"1\",\n"
                                  "        \"a\": \"1\"\n"
                                  "    },\n"
                                  "    \"custom_max_rgba\": {\n"
                                  "        \"r\": \"1\",\n"
                                  "        \"g\": \"0.800000012\",\n"
                                  "        \"b\": \"0.200000003\",\n"
                                  "        \"a\": \"1\"\n"
                                  "    },\n"
                                  "    \"custom_min\": \"40\",\n"
                                  "    \"custom_max\": \"70\",\n"
                                  "    \"scale_type\": \"0\",\n"
                                  "    \"ranges\": [\n"
                                  "        {\n"
                                  "            \"pos\": \"0\",\n"
                                  "            \"locked\": \"false\",\n"
                                  "            \"rgba\": {\n"
                                  "                \"r\": \"0.629999995\",\n"
                                  "                \"g\": \"0\",\n"
                                  "                \"b\": \"1\",\n"
                                  "                \"a\": \"1\"\n"
                                  "            },\n"
                                  "            \"grayscale_up\": \"false\",\n"
                                  "            \"grayscale_down\": \"false\",\n"
                                  "            \"sharp_up\": \"false\",\n"
                                  "            \"sharp_down\": \"false\"\n"
                                  "        }\n"
                                  "    ]\n"
                                  "}\n");
    // An empty list is written as an empty string and not as an empty array. The reader has to
    // accept that form, which the tolerant reading test covers.
    EXPECT_NE(serialize({}, s).find("    \"ranges\": \"\"\n}\n"), std::string::npos);
}

TEST(PresetFormat4, HdrKeysAppearOnlyInMode1) {
    false_color_settings s;
    for (int mode : {0, 1, 2, 3, 4}) {
        s.mode = mode;
        const std::string text = serialize(sample_list(), s);
        // Both HDR keys and the handle ids hang on this one condition.
        const bool hdr = mode == 1;
        EXPECT_EQ(text.find("\"mastering_level\"") != std::string::npos, hdr) << mode;
        EXPECT_EQ(text.find("\"white_level_idx\"") != std::string::npos, hdr) << mode;
        std::size_t ids = 0;
        // Each search starts one character past the last hit, otherwise it would find the same key
        // again and never end.
        for (auto p = text.find("\"ind_id\""); p != std::string::npos; p = text.find("\"ind_id\"", p + 1))
            ++ids;
        // Mode 1 writes an id for each of the three handles.
        EXPECT_EQ(ids, hdr ? 3u : 0u) << mode;
    }
}

TEST(PresetFormat4, ExportImportExportIsByteIdentical) {
    struct state {
        int mode, blur, scale;
        bool custom;
        float custom_min, custom_max, opacity, mastering;
        int white;
    };
    // All values lie inside the limits the reader enforces, for example blur at its top of 45. A
    // value outside them would be mended on reading and the second text would differ. Custom
    // bounds of -3 and 150 are allowed, although the scale runs from 0 to 100.
    for (const state st :
         {state{0, 0, 0, false, 40, 70, 1, 1000, 1}, state{1, 3, 4, true, 12.25f, 88.125f, 0.37f, 4000, 2},
          state{2, 45, 1, true, 0, 100, 0.5f, 1000, 1}, state{3, 1, 2, false, 40, 70, 1, 1000, 1},
          state{4, 7, 3, false, 1, 2, 0.999f, 1000, 1}, state{0, 0, 5, false, 40, 70, 0.1f, 1000, 0},
          state{1, 45, 5, true, 0, 100, 0.0f, 10000, 0}, state{0, 0, 0, true, -3, 150, 1, 1000, 1}}) {
        false_color_settings s;
        s.mode = st.mode;
        s.blur = st.blur;
        s.scale_type = static_cast<scale_type>(st.scale);
        s.use_custom_range = st.custom;
        s.custom_min = st.custom_min;
        s.custom_max = st.custom_max;
        s.opacity = st.opacity;
        s.mastering_level = st.mastering;
        s.white_level_idx = st.white;
        // Colour channels are not held to 0..1, so the 3.0 has to survive, and 1e-7 tests a very
        // small value.
        s.custom_min_rgba = {0.123456789f, 1e-7f, 3.0f, 0.5f};
        auto list = sample_list();
        // These three fields are set on purpose and must not reach the text. The checks at the end
        // expect them back at their defaults.
        list[1].dragging = true;
        list[1].to_delete = true;
        list[1].last_mouse_pos = {3, 4};
        const std::string first = serialize(list, s);

        // Starts with five handles so that a reader which appended, or kept old ones, would not
        // end up with three.
        std::vector<indicator_data> read_list(5);
        false_color_settings read_settings;
        ASSERT_TRUE(deserialize(first.c_str(), read_list, read_settings)) << st.mode;
        // Comparing texts catches any drift in the written digits, while the field checks below
        // catch a value that is lost in both directions.
        EXPECT_EQ(serialize(read_list, read_settings), first) << st.mode;
        false_color_settings expected_settings = s;
        if (st.mode != 1) { // not stored: the reader keeps what the record held
            // 1000 and 1 are what read_settings started with. The case in mode 0 with white level
            // 0 shows the effect: the 0 is not written, so 1 comes back.
            expected_settings.mastering_level = 1000.0f;
            expected_settings.white_level_idx = 1;
        }
        EXPECT_TRUE(same_settings(read_settings, expected_settings)) << st.mode;
        ASSERT_EQ(read_list.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            indicator_data expected = list[i];
            // Outside mode 1 the ids are not written, and a handle read without one gets -1.
            if (st.mode != 1)
                expected.ind_id = -1;
            EXPECT_TRUE(same_stored_fields(read_list[i], expected)) << st.mode << " handle " << i;
            EXPECT_FALSE(read_list[i].dragging);
            EXPECT_FALSE(read_list[i].to_delete);
            EXPECT_EQ(read_list[i].last_mouse_pos, glm::vec2(0, 0));
        }
    }
}

TEST(PresetFormat4, TolerantReading) {
    struct row {
        std::string text;
        // A plain function pointer, so the checks in the table must be lambdas without captures.
        // They see just the settings and the list.
        bool (*check)(const false_color_settings&, const std::vector<indicator_data>&);
        const char* what;
    };
    // Absent or unreadable values give the default. Numbers out of range are pulled to the nearest
    // limit for blur, opacity and positions, so blur 1000 becomes 45, while an unknown mode or
    // scale type becomes 0. White level indices differ: 7 and -1 give 2, but a number beyond 32
    // bits counts as absent and gives 1. Reversed custom bounds of 90 and 20 both become 20. A
    // colour channel missing from a handle reads as 0, alpha included.
    const std::vector<row> rows = {
        {text_with(""), [](auto& s, auto&) { return s.blur == 0 && s.opacity == 1.0f && s.custom_min == 40.0f; },
         "absent keys take defaults"},
        {text_with(R"("opacity": "abc", )"), [](auto& s, auto&) { return s.opacity == 1.0f; }, "bad float"},
        {text_with(R"("opacity": 0.25, "blur": 3, )"), [](auto& s, auto&) { return s.opacity == 0.25f && s.blur == 3; },
         "JSON numbers"},
        {text_with(R"("use_custom_range": "1", )"), [](auto& s, auto&) { return s.use_custom_range; }, "bool 1"},
        {text_with(R"("use_custom_range": true, )"), [](auto& s, auto&) { return s.use_custom_range; }, "bool literal"},
        {text_with(R"("use_custom_range": "yes", )"), [](auto& s, auto&) { return !s.use_custom_range; }, "bool yes"},
        {text_with(R"("blur": "2.5", )"), [](auto& s, auto&) { return s.blur == 0; }, "int with fraction"},
        {text_with(R"("opacity": "nan", "custom_min": "inf", )"),
         [](auto& s, auto&) { return s.opacity == 1.0f && s.custom_min == 40.0f; }, "non-finite"},
        {text_with(R"("custom_max": "1e999", )"), [](auto& s, auto&) { return s.custom_max == 70.0f; }, "overflow"},
        {text_with(R"("scale_type": "6", )"), [](auto& s, auto&) { return s.scale_type == 0; }, "scale type 6"},
        {text_with(R"("scale_type": "-1", )"), [](auto& s, auto&) { return s.scale_type == 0; }, "scale type -1"},
        {text_with(R"("scale_type": "5", )"), [](auto& s, auto&) { return s.scale_type == 5; }, "scale type 5"},
        {text_with(R"("blur": "1000", "custom_min": "-3", "custom_max": "150", )"),
         [](auto& s, auto&) { return s.blur == 45 && s.custom_min == -3.0f && s.custom_max == 150.0f; },
         "blur mended, custom range beyond the scale kept"},
        {text_with(R"("custom_min": "-3e38", "custom_max": "3e38", )"),
         [](auto& s, auto&) {
             // Both bounds are finite floats, so they are cut to the limit and not replaced by the
             // defaults of 40 and 70.
             return s.custom_min == -preset_max_custom_bound && s.custom_max == preset_max_custom_bound;
         },
         "custom range beyond what the sliders take"},
        {text_with(R"("mode": "1", "white_level_idx": "99999999999", "blur": "99999999999", )"),
         [](auto& s, auto&) { return s.white_level_idx == 1 && s.blur == 45; },
         "a white level beyond 32 bits is absent, a blur beyond 32 bits the top"},
        {text_with(R"("mode": "99999999999", "scale_type": "-99999999999", "blur": "+99999999999", )"),
         [](auto& s, auto&) { return s.mode == 0 && s.scale_type == 0 && s.blur == 45; },
         "enumerations beyond 32 bits"},
        {text_with(R"("blur": "9999999999x", )"), [](auto& s, auto&) { return s.blur == 0; }, "digits and a letter"},
        {text_with(R"("custom_min": "90", "custom_max": "20", )"),
         [](auto& s, auto&) { return s.custom_min == 20.0f && s.custom_max == 20.0f; }, "custom range upside down"},
        {text_with(R"("custom_min": "nan", "custom_max": "-inf", )"),
         [](auto& s, auto&) { return s.custom_min == 40.0f && s.custom_max == 70.0f; }, "custom range not finite"},
        {text_with(R"("blur": "-4", )"), [](auto& s, auto&) { return s.blur == 0; }, "blur -4"},
        {text_with(R"("mode": "0", )", R"([{"rgba": {"r": "1"}, "ind_id": "1"}])"),
         [](auto&, auto& l) { return l.size() == 1 && l[0].ind_id == -1; }, "ind_id ignored in mode 0"},
        {text_with(R"("mode": "1", )", R"([{"rgba": {"r": "1"}, "ind_id": "1"}])"),
         [](auto&, auto& l) { return l.size() == 1 && l[0].ind_id == 1; }, "ind_id read in mode 1"},
        {text_with("", R"({"x": {"rgba": {"g": "0.5"}}, "y": {"rgba": {}, "pos": "7"}})"),
         [](auto&, auto& l) { return l.size() == 2 && l[0].rgba == glm::vec4(0, 0.5f, 0, 0) && l[1].pos == 7.0f; },
         "ranges as an object"},
        {text_with("", R"("")"), [](auto&, auto& l) { return l.empty(); }, "empty ranges"},
        {text_with(R"("mode": "-7", )"), [](auto& s, auto&) { return s.mode == 0; }, "mode -7"},
        {text_with(R"("mode": "99", )"), [](auto& s, auto&) { return s.mode == 0; }, "mode 99"},
        {text_with(R"("mode": "4", )"), [](auto& s, auto&) { return s.mode == 4; }, "mode 4"},
        {text_with(R"("opacity": "-5", )"), [](auto& s, auto&) { return s.opacity == 0.0f; }, "opacity -5"},
        {text_with(R"("opacity": "1.5", )"), [](auto& s, auto&) { return s.opacity == 1.0f; }, "opacity 1.5"},
        {text_with(R"("opacity": "0", )"), [](auto& s, auto&) { return s.opacity == 0.0f; }, "opacity 0"},
        {text_with(R"("mode": "1", "mastering_level": "0", )"),
         [](auto& s, auto&) { return s.mastering_level == 1000.0f; }, "mastering level 0"},
        {text_with(R"("mode": "1", "mastering_level": "-400", )"),
         [](auto& s, auto&) { return s.mastering_level == 1000.0f; }, "mastering level -400"},
        {text_with(R"("mode": "1", "mastering_level": "600", )"),
         [](auto& s, auto&) { return s.mastering_level == 1000.0f; }, "mastering level 600"},
        {text_with(R"("mode": "1", "mastering_level": "20000", )"),
         [](auto& s, auto&) { return s.mastering_level == 10000.0f; }, "mastering level 20000"},
        {text_with(R"("mode": "1", "white_level_idx": "7", )"), [](auto& s, auto&) { return s.white_level_idx == 2; },
         "white level index 7"},
        {text_with(R"("mode": "1", "white_level_idx": "-1", )"), [](auto& s, auto&) { return s.white_level_idx == 2; },
         "white level index -1"},
        {text_with(R"("mode": "1", "white_level_idx": "0", )"), [](auto& s, auto&) { return s.white_level_idx == 0; },
         "white level index 0"},
        {text_with("", R"([{"rgba": {}, "pos": "1e30"}, {"rgba": {}, "pos": "-1e30"}, {"rgba": {}, "pos": "nan"}])"),
         [](auto&, auto& l) { return l.size() == 3 && l[0].pos == 100.0f && l[1].pos == 0.0f && l[2].pos == 0.0f; },
         "positions off the scale"},
        {text_with(R"("mode": "1", )", R"([{"rgba": {}, "ind_id": "7"}, {"rgba": {}, "ind_id": "-2"}])"),
         [](auto&, auto& l) { return l.size() == 2 && l[0].ind_id == -1 && l[1].ind_id == -1; }, "ind_id 7, -2"},
    };
    for (const auto& r : rows) {
        false_color_settings s;
        // An opacity of 0.5 differs from the default of 1, so a row that expects 1 shows the
        // reader setting the default and not leaving the old value in place.
        s.opacity = 0.5f;
        // The three old handles have to disappear even where the text holds an empty list.
        std::vector<indicator_data> list = sample_list();
        // Every row counts as a successful read, however odd its values.
        EXPECT_TRUE(deserialize(r.text.c_str(), list, s)) << r.what;
        EXPECT_TRUE(r.check(s, list)) << r.what;
    }
}

TEST(PresetFormat4, FailuresStopKeyByKey) {
    std::string many_values = R"({"blur": "5", "custom_min_rgba": {}, "custom_max_rgba": {}, "ranges": [1)";
    // The array already holds one value before the loop, so the text ends up with more than
    // preset_max_values values.
    for (std::size_t i = 0; i < preset_max_values; ++i)
        many_values += ",1";
    many_values += "]}";
    struct row {
        std::string text;
        // Shows how far the reader came. It is 3 when the text was refused before anything
        // changed, 0 when the old handles had been cleared, and 1 when the first new handle was
        // stored before the second failed.
        std::size_t handles_left; // of the three the list held before
        bool settings_touched;
    };
    // Text that does not parse, nesting of 40 levels and too many values leave everything as it
    // was. A missing key is noticed later: blur is already 5 and the list already cleared when
    // custom_min_rgba or "ranges" turns out to be absent. In the fourth row the second handle has
    // no rgba, so reading stops after the first.
    const std::vector<row> rows = {
        {"not json", 3, false},
        {R"({"blur": "5", "custom_max_rgba": {}, "ranges": []})", 0, true},
        {R"({"blur": "5", "custom_min_rgba": {}, "custom_max_rgba": {}})", 0, true},
        {R"({"blur": "5", "custom_min_rgba": {}, "custom_max_rgba": {}, "ranges": [{"rgba": {}}, {"pos": "1"}]})", 1,
         true},
        {std::string(40, '[') + std::string(40, ']'), 3, false},
        {many_values, 3, false},
    };
    for (const auto& r : rows) {
        false_color_settings s;
        // 9 is neither the default nor the 5 in the texts, so the final value tells whether the
        // settings were written.
        s.blur = 9;
        std::vector<indicator_data> list = sample_list();
        EXPECT_FALSE(deserialize(r.text.c_str(), list, s)) << r.text;
        EXPECT_EQ(list.size(), r.handles_left) << r.text;
        EXPECT_EQ(s.blur, r.settings_touched ? 5 : 9) << r.text;
    }
    std::string many = R"({"blur": "5", "custom_min_rgba": {}, "custom_max_rgba": {}, "ranges": [{"rgba": {}})";
    // One handle is already in the text, so the loop brings it to one more than
    // preset_max_handles.
    for (std::size_t i = 0; i < preset_max_handles; ++i)
        many += R"(, {"rgba": {}})";
    many += "]}";
    {
        std::vector<indicator_data> list = sample_list();
        false_color_settings s;
        EXPECT_FALSE(deserialize(many.c_str(), list, s)) << "more handles than mapping entries";
        EXPECT_EQ(list.size(), 3u);
        // The count is checked before anything is stored: blur keeps its default of 0 although the
        // text says 5.
        EXPECT_EQ(s.blur, 0);
    }
    // Ten bytes over the size limit, nearly all of them spaces.
    std::string huge(preset_max_bytes + 10, ' ');
    huge[0] = '{';
    std::vector<indicator_data> list = sample_list();
    false_color_settings s;
    EXPECT_FALSE(deserialize(huge.c_str(), list, s));
    EXPECT_EQ(list.size(), 3u);
}

TEST(PresetFormat4, DeclaredModeOfAText) {
    // The mode can be asked for without reading the whole preset. An unreadable, absent or unknown
    // mode gives 0, and so does text that is not JSON at all.
    EXPECT_EQ(preset_text_mode(text_with(R"("mode": "1", )").c_str()), 1);
    EXPECT_EQ(preset_text_mode(text_with(R"("mode": "x", )").c_str()), 0);
    EXPECT_EQ(preset_text_mode(text_with("").c_str()), 0);
    EXPECT_EQ(preset_text_mode(text_with(R"("mode": "99", )").c_str()), 0) << "the mode the reader stores";
    EXPECT_EQ(preset_text_mode("garbage"), 0);
}

TEST(PresetFormat4, NumbersIgnoreTheProcessLocale) {
    // A C++ global locale with a decimal comma and digit grouping must not change what is written or read.
    struct comma_numpunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // Groups of three digits, so a stream using this locale would write 4000 as 4.000 and 0.5
        // as 0,5.
        std::string do_grouping() const override { return "\3"; }
    };
    // The new locale takes ownership of the facet and deletes it, so nothing here has to free it.
    // The call returns the previous global locale, needed to undo the change.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new comma_numpunct));
    false_color_settings s;
    s.opacity = 0.5f;
    s.mastering_level = 4000.0f;
    // The mastering level is written in mode 1 alone, and it is the value with enough digits to be
    // grouped.
    s.mode = 1;
    const std::string text = serialize(sample_list(), s);
    std::vector<indicator_data> list;
    false_color_settings back;
    // The result is kept in a variable and checked later. An assertion that left the test here
    // would leave the comma locale in place for the tests that follow.
    const bool ok = deserialize(text.c_str(), list, back);
    // Restored before any check runs, so failure messages are also printed in the usual number
    // format.
    std::locale::global(previous);
    // The written text is checked as well as the values read back, since a writer and reader that
    // both used commas would still agree with each other.
    EXPECT_NE(text.find("\"opacity\": \"0.5\""), std::string::npos);
    EXPECT_NE(text.find("\"mastering_level\": \"4000\""), std::string::npos);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back.opacity, 0.5f);
    EXPECT_EQ(back.mastering_level, 4000.0f);
}
