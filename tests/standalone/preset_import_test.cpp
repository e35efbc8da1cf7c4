// Preset import as the File menu runs it, against hostile and unlucky files: every failure leaves
// both handle lists and the settings exactly as they were, and nothing that is not a regular file
// is ever opened.
#include <functional>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "orvo/core/string_utils.h"
#include "standalone/false_color.h"
#include "standalone/preset_file.h"
#include "tests/core/test_folder.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"

using namespace hyc;
using orvo::core::string_utils::save_file;

namespace {

// Both lists and every setting as text.
std::string state_of(const false_color& engine, const false_color_settings& settings) {
    // Only a copy gets mode_hdr, so the caller's settings stay as they are. The first text is made
    // with the mode as it stands, the second with mode_hdr for the HDR list.
    false_color_settings hdr = settings;
    hdr.mode = mode_hdr;
    return serialize(engine.sdr_indicators, settings) + serialize(engine.hdr_indicators, hdr);
}

// A format-4 text with `handles` handles and `extra` members before "ranges".
std::string hy4_text(int handles, const std::string& extra = "") {
    std::string ranges;
    // Handles spread evenly over 0..100: three of them land at 0, 50 and 100. The max() keeps a
    // single handle from dividing zero by zero and puts it at 0; with no handles the list stays
    // empty.
    for (int i = 0; i < handles; ++i)
        ranges += std::string(i ? ", " : "") + R"({"pos": ")" + std::to_string(100.0 * i / std::max(handles - 1, 1)) +
                  R"(", "rgba": {"r": "1", "a": "1"}})";
    // extra is pasted between two members, so it has to end with a comma and a space unless it is
    // empty. The closing "]}" matters too: one case below cuts those two characters off to append
    // another handle.
    return R"({"custom_min_rgba": {"r": "0"}, "custom_max_rgba": {"r": "1"}, )" + extra + R"("ranges": [)" + ranges +
           "]}";
}

// A legacy text with `sliders` enabled sliders from the top down and `extra` members first.
std::string legacy_text(int sliders, const std::string& extra = R"("transparency": 0.25, "saturation": 3, )") {
    // A slider is eight numbers in one flat list: the position comes first, on a scale of 0..1,
    // and the last is 1 for an enabled slider. Three sliders get the positions 1.0, 0.5 and 0.0.
    std::string values;
    for (int k = 0; k < sliders; ++k)
        values += std::string(k ? ", " : "") + std::to_string(1.0 - static_cast<double>(k) / std::max(sliders - 1, 1)) +
                  ", 1, 0, 0, 1, 1, 0, 1";
    // An extra given by the caller replaces the default members instead of adding to them, so such
    // a text has to bring its own transparency and saturation.
    return "{" + extra + R"("sliders": [)" + values + "]}";
}

// One row of the tables that run() works through. make is a function so that the file, link or
// FIFO comes into being only when its turn comes, after run() has created the "ro" folder.
struct import_case {
    const char* what;
    std::function<std::string()> make; // returns the path to import
    bool imported;
    // Called only after an import that succeeded, and may be left empty, as the refused cases do.
    std::function<void(const false_color&, const false_color_settings&)> check = {};
};

class PresetImport : public ::testing::Test {
protected:
    // The start values differ from what the cases expect after an import, so a passing check shows
    // that the value came from the file. For example, mode starts at 2 while the format-4 checks
    // expect 0 or 1, and opacity starts at 0.5 while they expect 0 or 0.25.
    void SetUp() override {
        settings.mode = 2;
        settings.opacity = 0.5f;
        settings.blur = 3;
        settings.mastering_level = 4000.0f;
        settings.white_level_idx = 0;
        settings.custom_min = 12.0f;
        settings.scale_type = scale_10bit;
        // Three handles is the size the case with mode 1 expects to find still in the SDR list.
        // The other successful cases bring a different number, so their size check cannot pass on
        // the old list.
        engine.sdr_indicators.resize(3);
        engine.sdr_indicators[1].pos = 42.0f;
        engine.hdr_indicators.pop_back();
    }

    std::string file(const std::string& name, const std::string& text) const {
        const std::string path = dir / name;
        // EXPECT and not ASSERT, here and in the helpers below: a fatal assertion returns without
        // a value, which a function returning a string cannot do.
        EXPECT_TRUE(save_file(text, path));
        return path;
    }
    std::string fifo(const std::string& name) {
        // The object stays in the fixture because run() asks it, after the last case, whether
        // anything opened the FIFO.
        fifos.push_back(std::make_unique<orvo::test::fifo_file>(dir / name));
        EXPECT_TRUE(fifos.back()->made());
        return fifos.back()->path();
    }
    std::string folder(const std::string& name) const {
        EXPECT_TRUE(orvo::fs::create_directories(dir / name));
        return dir / name;
    }
    std::string link(const std::string& name, const std::string& target) const {
        // create_symlink takes the target first and the new link second, the reverse of this
        // helper's own parameters.
        EXPECT_TRUE(orvo::fs::create_symlink(target, dir / name));
        return dir / name;
    }
    // A sparse file has its full length without taking up that much disk space, which makes the
    // 1.5 GB case cheap to set up.
    std::string sparse(const std::string& name, off_t size) const {
        EXPECT_TRUE(orvo::test::make_sparse_file(dir / name, size));
        return dir / name;
    }
    // The file has to be written before the folder becomes read-only. The guard stays in the
    // fixture so that it outlasts this call and still holds during the import; run() drops it
    // afterwards. The "ro" folder must already exist, which run() sees to.
    std::string in_read_only_folder(const std::string& name, const std::string& text) {
        const std::string path = file("ro/" + name, text);
        read_only = std::make_unique<orvo::test::read_only_folder>(dir / "ro");
        return path;
    }

    // Imports the cases one after another on the same engine and settings. A refused import must
    // leave the state untouched, and a successful one is rolled back, so each case is meant to
    // start from what SetUp left.
    void run(const std::vector<import_case>& cases) {
        ASSERT_TRUE(orvo::fs::create_directories(dir / "ro"));
        for (const import_case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string path = c.make();
            // Started after make(), so that messages from setting up the file are not taken for
            // the importer's own.
            orvo::test::log_capture log;
            // The text serves to compare after a refusal; the typed copies below serve to restore
            // after a success.
            const std::string before = state_of(engine, settings);
            const false_color_settings settings_before = settings;
            const std::vector<indicator_data> sdr_before = engine.sdr_indicators;
            const std::vector<indicator_data> hdr_before = engine.hdr_indicators;
            const bool imported = engine.import_preset(path.c_str(), settings);
            EXPECT_EQ(imported, c.imported);
            // Branches on what really happened, not on what the case expected. A file imported
            // against expectation is still rolled back, so one failure does not spill into the
            // following cases.
            if (imported) {
                // A case expected to fail has no check, and calling an empty std::function throws.
                if (c.check)
                    c.check(engine, settings);
                // The next case starts from the state before this one.
                settings = settings_before;
                engine.sdr_indicators = sdr_before;
                engine.hdr_indicators = hdr_before;
            } else {
                EXPECT_EQ(state_of(engine, settings), before);
                EXPECT_FALSE(log.at("error").empty()) << "a refusal says why";
            }
            // Ends the read-only state that make() may have set up, before the next case writes
            // its files. In the other cases the pointer is null and this does nothing.
            read_only.reset();
        }
        for (auto& f : fifos)
            EXPECT_FALSE(f->opened()) << f->path() << " was opened";
    }

    // Declared before the FIFOs and the read-only guard, and so destroyed after them: both refer
    // to paths inside this folder.
    orvo::test::temp_folder dir;
    false_color engine;
    false_color_settings settings;
    std::vector<std::unique_ptr<orvo::test::fifo_file>> fifos;
    std::unique_ptr<orvo::test::read_only_folder> read_only;
};

} // namespace

TEST_F(PresetImport, Format4FilesAreImportedWholeOrNotAtAll) {
    const std::string long_name = orvo::test::name_of_length(orvo::test::long_name_length, ".hy4");
    // Builds a check for n SDR handles. The inner lambda copies n, since it runs long after the
    // call to sdr_of has returned. The texts used with it name no mode, so the expected 0 is what
    // an absent mode becomes.
    const auto sdr_of = [](std::size_t n) {
        return [n](const false_color& e, const false_color_settings& s) {
            EXPECT_EQ(s.mode, 0);
            EXPECT_EQ(e.sdr_indicators.size(), n);
        };
    };
    // The limits are tested from both sides where it matters: preset_max_handles handles are
    // accepted and one more is refused, two handles are accepted and one is refused. The case with
    // a third handle strips "]}" from a valid two-handle text and appends a handle lacking rgba,
    // so two good handles must not be imported alone.
    run({
        {"FIFO", [&] { return fifo("x.hy4"); }, false},
        {"folder", [&] { return folder("folder.hy4"); }, false},
        {"link to /dev/zero", [&] { return link("zero.hy4", "/dev/zero"); }, false},
        {"one byte over the limit", [&] { return sparse("big.hy4", off_t(preset_max_bytes) + 1); }, false},
        {"1.5 GB", [&] { return sparse("huge.hy4", off_t(1536) << 20); }, false},
        {"missing", [&] { return dir / "missing.hy4"; }, false},
        {"empty", [&] { return file("empty.hy4", ""); }, false},
        {"no JSON object", [&] { return file("array.hy4", "[1,2,3]"); }, false},
        {"not JSON", [&] { return file("text.hy4", "mode = 1"); }, false},
        {"nested 100000 deep", [&] { return file("deep.hy4", R"({"a":)" + std::string(100000, '[')); }, false},
        {"no custom_max_rgba",
         [&] { return file("nomax.hy4", R"({"blur": "9", "custom_min_rgba": {}, "ranges": []})"); }, false},
        {"third handle without rgba",
         [&] { return file("norgba.hy4", hy4_text(2).substr(0, hy4_text(2).size() - 2) + R"(, {"pos": "50"}]})"); },
         false},
        {"empty ranges", [&] { return file("none.hy4", hy4_text(0)); }, false},
        {"ranges not a list",
         [&] { return file("str.hy4", R"({"custom_min_rgba": {}, "custom_max_rgba": {}, "ranges": "notalist"})"); },
         false},
        {"one handle", [&] { return file("one.hy4", hy4_text(1)); }, false},
        {"more handles than mapping entries",
         [&] { return file("many.hy4", hy4_text(static_cast<int>(preset_max_handles) + 1)); }, false},
        {"as many handles as mapping entries",
         [&] { return file("most.hy4", hy4_text(static_cast<int>(preset_max_handles))); }, true,
         sdr_of(preset_max_handles)},
        {"two handles", [&] { return file("two.hy4", hy4_text(2)); }, true, sdr_of(2)},
        {"through a link", [&] { return link("link.hy4", file("target.hy4", hy4_text(4))); }, true, sdr_of(4)},
        {"name of NAME_MAX - 5 bytes", [&] { return file(long_name, hy4_text(5)); }, true, sdr_of(5)},
        {"in a read-only folder", [&] { return in_read_only_folder("ro.hy4", hy4_text(6)); }, true, sdr_of(6)},
        {"upper-case suffix", [&] { return file("LOOK.HY4", hy4_text(7)); }, true, sdr_of(7)},
        {"mode 1 fills the HDR list only",
         [&] { return file("hdr.hy4", hy4_text(3, R"("mode": "1", "mastering_level": "6000", )")); }, true,
         [&](const false_color& e, const false_color_settings& s) {
             // SetUp left mode 2 and a mastering level of 4000, so both values here come from the
             // file.
             EXPECT_EQ(s.mode, 1);
             EXPECT_EQ(s.mastering_level, 6000.0f);
             EXPECT_EQ(e.hdr_indicators.size(), 3u);
             EXPECT_EQ(e.sdr_indicators.size(), 3u);
         }},
        {"values outside their range are mended",
         [&] { return file("range.hy4", hy4_text(2, R"("mode": "99", "opacity": "-5", "scale_type": "9", )")); }, true,
         [](const false_color& e, const false_color_settings& s) {
             // A mode of 99 falls back to 0, which is also why the two handles arrive in the SDR
             // list. Opacity is a plain number and goes to its nearest bound instead, -5 to 0.
             EXPECT_EQ(s.mode, 0);
             EXPECT_EQ(s.opacity, 0.0f);
             EXPECT_EQ(s.scale_type, scale_ire);
             EXPECT_EQ(e.sdr_indicators.size(), 2u);
         }},
    });
}

TEST_F(PresetImport, LegacyFilesAreImportedWholeOrNotAtAll) {
    const std::string long_name = orvo::test::name_of_length(orvo::test::long_name_length, ".hycp");
    const auto sdr_of = [](std::size_t n) {
        // The default members of legacy_text show up here under other names: transparency 0.25
        // becomes the opacity and saturation 3 becomes the mode.
        return [n](const false_color& e, const false_color_settings& s) {
            EXPECT_EQ(s.opacity, 0.25f);
            EXPECT_EQ(s.mode, 3);
            EXPECT_EQ(e.sdr_indicators.size(), n);
        };
    };
    // Both legacy suffixes, .hyc and .hycp, are covered, in lower, upper and mixed case. Unlike
    // format 4, these files fill the SDR list even with mode 3.
    run({
        {"FIFO", [&] { return fifo("x.hyc"); }, false},
        {"folder", [&] { return folder("x.hycp"); }, false},
        {"link to /dev/zero", [&] { return link("zero.hyc", "/dev/zero"); }, false},
        {"one byte over the limit", [&] { return sparse("big.hyc", off_t(preset_max_bytes) + 1); }, false},
        {"missing", [&] { return dir / "missing.hycp"; }, false},
        {"not JSON", [&] { return file("text.hyc", "sliders"); }, false},
        {"nested 100000 deep", [&] { return file("deep.hyc", R"({"a":)" + std::string(100000, '[')); }, false},
        {"NaN slider value",
         [&] {
             // The search first matches inside the first slider, at its third number, and only
             // that single 0 is replaced. The value is a quoted string because JSON has no literal
             // for NaN.
             std::string text = legacy_text(3);
             text.replace(text.find("0, 0, 1, 1"), 1, "\"nan\"");
             return file("nan.hyc", text);
         },
         false},
        {"position beyond float range",
         [&] {
             // 1e38 still fits in a float, whose largest value is about 3.4e38, but stretched from
             // 0..1 to the handles' 0..100 it would be 1e40. Such a position is refused, whereas a
             // finite one outside the range, such as 3, is moved to the nearest end.
             return file("inf.hyc", R"({"transparency": 1, "saturation": 0, "sliders": [1e38, 1, 0, 0, 1, 1, 0, 1,)"
                                    R"( 0, 1, 0, 0, 1, 1, 0, 1]})");
         },
         false},
        {"no sliders", [&] { return file("none.hyc", R"({"transparency": 1, "saturation": 0})"); }, false},
        {"sliders an object", [&] { return file("obj.hyc", R"({"transparency": 1, "saturation": 0, "sliders": {}})"); },
         false},
        {"sliders a string",
         [&] { return file("str.hyc", R"({"transparency": 1, "saturation": 0, "sliders": "1, 1"})"); }, false},
        {"one slider", [&] { return file("one.hyc", legacy_text(1)); }, false},
        {"first slider disabled",
         [&] {
             // The eighth number is 0 here, which marks the only slider as disabled.
             return file("off.hyc", R"({"transparency": 1, "saturation": 0, "sliders": [1, 1, 0, 0, 1, 1, 0, 0]})");
         },
         false},
        {"two sliders", [&] { return file("two.hyc", legacy_text(2)); }, true, sdr_of(2)},
        {"fifteen sliders", [&] { return file("full.hycp", legacy_text(15)); }, true, sdr_of(15)},
        {"through a link", [&] { return link("link.hyc", file("target.hyc", legacy_text(4))); }, true, sdr_of(4)},
        {"name of NAME_MAX - 5 bytes", [&] { return file(long_name, legacy_text(5)); }, true, sdr_of(5)},
        {"in a read-only folder", [&] { return in_read_only_folder("ro.hycp", legacy_text(6)); }, true, sdr_of(6)},
        {"upper-case suffix", [&] { return file("OLD.HYC", legacy_text(7)); }, true, sdr_of(7)},
        {"mixed-case suffix", [&] { return file("old.Hycp", legacy_text(8)); }, true, sdr_of(8)},
        {"values outside their range are mended",
         [&] { return file("range.hyc", legacy_text(2, R"("transparency": -5, "saturation": 99, )")); }, true,
         [](const false_color& e, const false_color_settings& s) {
             // Transparency -5 goes to the nearest bound, but saturation 99 becomes mode 0 and not
             // the highest mode, because an enumeration takes its default.
             EXPECT_EQ(s.opacity, 0.0f);
             EXPECT_EQ(s.mode, 0);
             EXPECT_EQ(e.sdr_indicators.size(), 2u);
         }},
    });
}

// Values the panel and the scale cannot show take the nearest valid value (an enumeration its
// default), with one warning line per file naming them.
TEST_F(PresetImport, ValuesThePanelCannotShowAreMendedWithOneLineNamingThem) {
    struct mend_case {
        const char* what;
        std::string name;
        std::string text;
        std::string line; // the warning after "<reader>: <path>: mended values the panel cannot show: "
        std::function<void(const false_color&, const false_color_settings&)> check;
    };
    // Several faults in one file, to show that they share one warning. The outer handles lie far
    // beyond both ends and become 0 and 100, the middle one keeps 50 but loses its ind_id of 4.
    // Mode 1 sends them to the HDR list.
    const std::string far_handles =
        R"({"custom_min_rgba": {}, "custom_max_rgba": {}, "mode": "1", )"
        R"("blur": "1000", "white_level_idx": "7", "mastering_level": "500", )"
        R"("ranges": [{"pos": "-1e30", "rgba": {}}, {"pos": "50", "rgba": {}, "ind_id": "4"},)"
        R"( {"pos": "1e30", "rgba": {}}]})";
    // The expected lines are compared word for word, including the order of the values, which is
    // not that of the file: blur comes first in far_handles but third in its warning.
    const std::vector<mend_case> cases = {
        {"format 4", "far.hy4", far_handles,
         "mastering_level 500 -> 1000, white_level_idx 7 -> 2, blur 1000 -> 45, ind_id of 1 handle -> -1, "
         "2 handle positions into 0..100",
         [](const false_color& e, const false_color_settings& s) {
             EXPECT_EQ(s.mastering_level, 1000.0f);
             EXPECT_EQ(s.white_level_idx, 2);
             EXPECT_EQ(s.blur, 45);
             ASSERT_EQ(e.hdr_indicators.size(), 3u);
             EXPECT_EQ(e.hdr_indicators[0].pos, 0.0f);
             EXPECT_EQ(e.hdr_indicators[1].pos, 50.0f);
             EXPECT_EQ(e.hdr_indicators[1].ind_id, -1);
             EXPECT_EQ(e.hdr_indicators[2].pos, 100.0f);
         }},
        {"format 4, negative levels", "low.hy4",
         hy4_text(2, R"("mode": "1", "white_level_idx": "-3", "blur": "-2", "custom_min": "-3e38", )"),
         "white_level_idx -3 -> 2, blur -2 -> 0, custom_min -3e+38 -> -1.6615349e+35",
         [](const false_color&, const false_color_settings& s) {
             // -3 becomes 2 and not the nearer 0, as the index is a choice and not a quantity.
             EXPECT_EQ(s.white_level_idx, 2);
             EXPECT_EQ(s.blur, 0);
             EXPECT_EQ(s.custom_min, -preset_max_custom_bound);
         }},
        {"format 4, integers beyond 32 bits", "wide.hy4",
         hy4_text(2, R"("mode": "1", "white_level_idx": "99999999999", "blur": "-99999999999", )"),
         "blur -99999999999 -> 0", // a white level of no 32-bit value is absent: 203 nits
         [](const false_color&, const false_color_settings& s) {
             // 99999999999 does not fit in 32 bits, so the index counts as absent and gets 1,
             // without a mention in the warning. The previous case left 2, so 1 is not a leftover.
             // Blur is just as wide but is still clamped and reported.
             EXPECT_EQ(s.white_level_idx, 1);
             EXPECT_EQ(s.blur, 0);
         }},
        {"format 4, custom range", "range.hy4",
         hy4_text(2, R"("use_custom_range": "true", "custom_min": "80", "custom_max": "3e38", )"),
         "custom_max 3e+38 -> 1.6615349e+35",
         [](const false_color&, const false_color_settings& s) {
             EXPECT_EQ(s.custom_min, 80.0f);
             EXPECT_EQ(s.custom_max, preset_max_custom_bound);
         }},
        {"format 4, custom range not finite", "nan.hy4", hy4_text(2, R"("custom_min": "nan", "custom_max": "1e999", )"),
         "custom_min nan -> 40, custom_max 1e999 -> 70",
         [](const false_color&, const false_color_settings& s) {
             // NaN and infinity have no nearest valid value, so these bounds go to 40 and 70. The
             // warning quotes 1e999 as the file wrote it.
             EXPECT_EQ(s.custom_min, 40.0f);
             EXPECT_EQ(s.custom_max, 70.0f);
         }},
        {"format 4, custom range upside down", "flip.hy4", hy4_text(2, R"("custom_min": "80", "custom_max": "60", )"),
         "custom_min 80 -> 60",
         [](const false_color&, const false_color_settings& s) {
             // When the bounds cross, the minimum comes down to the maximum: 80 and 60 become 60
             // and 60. Equal bounds are accepted.
             EXPECT_EQ(s.custom_min, 60.0f);
             EXPECT_EQ(s.custom_max, 60.0f);
         }},
        {"legacy", "far.hyc",
         R"({"transparency": 2, "saturation": 1, "sliders": [3, 1, 0, 0, 1, 0, 0, 1, -2, 0, 0, 1, 1, 0, 0, 1]})",
         "transparency 2 -> 1, 2 handle positions into 0..100",
         [](const false_color& e, const false_color_settings& s) {
             // Legacy positions run from 0 to 1, so 3 ends up at 100 and -2 at 0.
             EXPECT_EQ(s.opacity, 1.0f);
             ASSERT_EQ(e.sdr_indicators.size(), 2u);
             EXPECT_EQ(e.sdr_indicators[0].pos, 100.0f);
             EXPECT_EQ(e.sdr_indicators[1].pos, 0.0f);
         }},
    };
    // Nothing is restored between these cases, unlike in run(): each import works on the state the
    // previous one left.
    for (const mend_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = file(c.name, c.text);
        orvo::test::log_capture log;
        ASSERT_TRUE(engine.import_preset(path.c_str(), settings));
        c.check(engine, settings);
        // Comparing with a list of one element also fails when a second warning appears, which is
        // how one line per file is enforced.
        EXPECT_EQ(log.at("warning"), std::vector<std::string>{"false_color::import_preset: " + path +
                                                              ": mended values the panel cannot show: " + c.line});
    }
    // A preset within every range logs nothing of the kind.
    const std::string clean =
        file("clean.hy4", hy4_text(3, R"("mode": "1", "blur": "45", "custom_min": "-3", "custom_max": "150", )"));
    // The values sit at or near the edges: 45 is the highest blur, and a custom range from -3 to
    // 150 is valid although handle positions stop at 0 and 100.
    orvo::test::log_capture log;
    ASSERT_TRUE(engine.import_preset(clean.c_str(), settings));
    EXPECT_TRUE(log.at("warning").empty()) << log.text();
}

// Every white level index but 0 and 1 means 300 nits: an HDR preset holding one outside 0..2 paints
// exactly as the same preset holding 2, and is shown as "300 nits".
TEST_F(PresetImport, AWhiteLevelIndexOutsideTheChoicesPaintsAt300Nits) {
    // Taken from a fresh engine, because SetUp shortened the fixture's HDR list and each import
    // replaces it. All the tables compared below thus come from the same handles.
    const std::vector<indicator_data> hdr_list = false_color{}.hdr_indicators;
    // Sends an index through the whole path: serialize to a file, import it into the fixture's
    // engine and settings, then compute the mapping. The file is written anew on each call, and
    // settings keep the imported values afterwards.
    const auto mapping_of = [&](std::int32_t index) {
        false_color_settings exported;
        exported.mode = mode_hdr;
        exported.white_level_idx = index;
        const std::string path = file("white.hy4", serialize(hdr_list, exported));
        EXPECT_TRUE(engine.import_preset(path.c_str(), settings));
        // process() gets only a bare pointer, so the table has to have its full size beforehand.
        std::vector<float> table(mapping_floats);
        engine.process(settings, table.data());
        return table;
    };
    const std::vector<float> at_300 = mapping_of(2);
    // Without this the comparisons below would prove nothing: if the white level had no effect on
    // the mapping, any index would match.
    ASSERT_NE(mapping_of(0), at_300) << "the white level shows in the mapping";
    // The first values on either side of 0..2, one further below, and both ends of the 32-bit
    // range.
    for (const std::int32_t index :
         {-1, -3, 3, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(mapping_of(index), at_300);
        // Reads what the mapping_of call just above left in settings, so it has to follow that
        // call.
        EXPECT_EQ(settings.white_level_idx, 2);
    }
}
