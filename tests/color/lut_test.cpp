// The 3D LUT: both `.cube` readers and where they differ, the size line rules, the 8-bit lookups,
// the writer's text and round trips through it, identity tables and the RGBA export.
#include "orvo/color/lut.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <unistd.h>

#include "tests/color/lut_cube_cases.h"
#include "tests/color/lut_fixture.h"
#include "tests/support/hostile_files.h"

namespace orvo::color {
namespace {

using testing::cube_text;
using testing::distinct_table;
using testing::lut_test;

using reader = bool (lut::*)(const std::string&, bool);
struct named_reader {
    const char* name;
    reader load;
};
const named_reader readers[] = {{"load_slow", &lut::load_slow}, {"load_mmap", &lut::load_mmap}};

TEST(lut_steps, follow_the_size) {
    struct row {
        unsigned n;
        std::uint64_t step;
    };
    for (const row r : {row{64, 4}, row{33, 7}, row{17, 15}, row{2, 128}, row{1, 256}, row{256, 1}}) {
        lut l;
        l.create_identity(r.n);
        EXPECT_EQ(l.step, r.step) << r.n;
        EXPECT_FLOAT_EQ(l.inv_step, 1.0f / static_cast<float>(r.step)) << r.n;
        for (unsigned i = 0; i < 256; ++i)
            ASSERT_EQ(l.step_table[i], i % r.step) << r.n << " entry " << i;
    }
}

TEST_F(lut_test, both_readers_load_a_33_point_file) {
    const auto table = distinct_table(33);
    const std::string p = file("a.cube", cube_text(33, table));
    for (const auto& r : readers) {
        lut l;
        ASSERT_TRUE((l.*r.load)(p, false)) << r.name;
        EXPECT_EQ(l.size, 33u) << r.name;
        EXPECT_EQ(l.step, 7u) << r.name;
        EXPECT_FLOAT_EQ(l.inv_step, 1.0f / 7.0f) << r.name;
        EXPECT_EQ(l.path, p) << r.name;
        ASSERT_EQ(l.values.size(), 35937u * 3) << r.name;
        for (std::size_t i = 0; i < table.size(); ++i)
            ASSERT_NEAR(l.values[i], table[i], 1e-6) << r.name << " float " << i;
    }
}

// Files of several read blocks: lines that straddle a block boundary, a comment line longer than a
// block before the size line and one among the entries; both readers give the same table.
TEST_F(lut_test, both_readers_take_lines_across_blocks_and_skip_lines_longer_than_a_block) {
    const auto table = distinct_table(40); // about 2 MB of text
    const std::string huge_comment = "#" + std::string(3u << 20, 'x') + "\n";
    std::string text = cube_text(40, table, "\n", huge_comment);
    const std::size_t middle = text.find('\n', text.size() / 2) + 1;
    text.insert(middle, huge_comment);
    const std::string p = file("blocks.cube", text);
    for (const auto& r : readers) {
        lut l;
        ASSERT_TRUE((l.*r.load)(p, false)) << r.name;
        ASSERT_EQ(l.values.size(), table.size()) << r.name;
        for (std::size_t i = 0; i < table.size(); ++i)
            ASSERT_NEAR(l.values[i], table[i], 1e-6) << r.name << " float " << i;
    }
}

// Size 2 files with one special line in front of seven entries of 0.5: both readers read it as
// the eighth entry, skip it as text (and refuse the file one entry short) or refuse it, alike.
TEST_F(lut_test, readers_take_special_lines_alike) {
    std::string entries;
    for (int i = 0; i < 7; ++i)
        entries += "0.5 0.5 0.5\n";
    struct row {
        const char* name;
        std::string text;
        float first;        // red of entry 0 when the file loads
        const char* reason; // "" when it loads, else words of its one error line
    };
    const std::string size2 = "LUT_3D_SIZE 2\n";
    std::string crlf_entries;
    for (int i = 0; i < 7; ++i)
        crlf_entries += "0.5 0.5 0.5\r\n";
    const row rows[] = {
        {"plain", size2 + "0.5 0.5 0.5\n" + entries, 0.5f, ""},
        {"CRLF", "TITLE \"x\"\r\nLUT_3D_SIZE 2\r\n# note\r\n0.25 0 0\r\n" + crlf_entries, 0.25f, ""},
        {"comments and keywords",
         "# c\nDOMAIN_MIN 0 0 0\nLUT_3D_INPUT_RANGE 0 1\n" + size2 + "#x\n\n  \t\n0.5 0 0\n" + entries, 0.5f, ""},
        {"indented size line", "   LUT_3D_SIZE 2\n0.5 0 0\n" + entries, 0.5f, ""},
        {"nan word first", size2 + "nan 0 0\n" + entries, 0.0f, ""},
        {"NaN word first", size2 + "NaN 0.25 0.25\n" + entries, 0.0f, ""},
        {"inf word first", size2 + "inf 0 0\n" + entries, 0.0f, ""},
        {"Infinity word first", size2 + "Infinity 0 0\n" + entries, 0.0f, ""},
        {"inf between zeros", size2 + "0 inf 0\n" + entries, 0.0f, ""},
        {"negative infinity", size2 + "-inf 0 0\n" + entries, 0.0f, ""},
        {"leading plus", size2 + "+0.125 0.5 0.5\n" + entries, 0.125f, ""},
        {"a comment after the entry", size2 + "0.125 0.5 0.5 # first\n" + entries, 0.125f, ""},
        {"a note", size2 + "Note made here\n" + entries, 0.0f, "holds 7 of 8 entries"},
        {"a word that only starts like nan", size2 + "nano 0 0\n" + entries, 0.0f, "holds 7 of 8 entries"},
        {"four values", size2 + "0.125 0.5 0.5 0.75\n" + entries, 0.0f, "an entry that is not three numbers"},
        {"two values", size2 + "0.125 0.5\n" + entries, 0.0f, "an entry that is not three numbers"},
        {"a number with a word stuck to it", size2 + "0.5abc 0.5 0.5\n" + entries, 0.0f,
         "an entry that is not three numbers"},
        {"one entry too many", size2 + "0.5 0.5 0.5\n0.5 0.5 0.5\n" + entries, 0.0f, "holds more than 8 entries"},
        {"an entry before the size line", "0.5 0.5 0.5\n" + size2 + "0.5 0.5 0.5\n" + entries, 0.0f,
         "an entry before its size line"},
        {"a second size line", size2 + "0.5 0.5 0.5\n" + size2 + entries, 0.0f, "a second size line"},
        {"size with trailing text", "LUT_3D_SIZE 2 two\n0.5 0 0\n" + entries, 0.0f,
         "holds an invalid size line (LUT_3D_SIZE 2 two)"},
        {"size 0", "LUT_3D_SIZE 0\n" + entries, 0.0f, "gives the size 0"},
        {"size 257", "LUT_3D_SIZE 257\n" + entries, 0.0f, "gives the size 257, out of range (1..256)"},
        {"size far too large", "LUT_3D_SIZE 99999999999999999999999\n" + entries, 0.0f, "invalid size line"},
        {"keyword without digits", "LUT_3D_SIZE  \n" + entries, 0.0f, "holds an invalid size line (LUT_3D_SIZE  )"},
        {"no size line", "TITLE \"x\"\n", 0.0f, "holds no LUT_3D_SIZE line"},
        {"short file", size2 + "0.5 0.5 0.5\n", 0.0f, "is too short for 2^3 entries"},
        {"one entry short", size2 + entries, 0.0f, "holds 7 of 8 entries"},
    };
    for (const row& r : rows) {
        const std::string p = file("special.cube", r.text);
        for (const auto& rd : readers) {
            SCOPED_TRACE(std::string(r.name) + ", " + rd.name);
            logs.clear();
            lut l;
            const bool ok = !*r.reason;
            ASSERT_EQ((l.*rd.load)(p, false), ok) << logs.text();
            const auto errors = logs.at("error");
            ASSERT_EQ(errors.size(), ok ? 0u : 1u) << logs.text();
            if (ok) {
                EXPECT_FLOAT_EQ(l.values[0], r.first);
            } else {
                EXPECT_TRUE(testing::is_refusal_line(errors[0], std::string("Lut::") + rd.name, p)) << errors[0];
                EXPECT_NE(errors[0].find(r.reason), std::string::npos) << errors[0];
            }
        }
    }
}

// Files that a TITLE, a comment, a tab or a written-out unit domain do not change: both readers
// read the same table from each.
TEST_F(lut_test, both_readers_read_files_whose_keywords_change_nothing) {
    for (const auto& c : testing::accepted_cube_cases()) {
        const auto want = testing::expected_table(c);
        const std::string p = file("accepted.cube", c.text);
        for (const auto& r : readers) {
            SCOPED_TRACE(std::string(c.name) + ", " + r.name);
            logs.clear();
            lut l;
            ASSERT_TRUE((l.*r.load)(p, false)) << logs.text();
            EXPECT_EQ(l.size, 2u);
            ASSERT_EQ(l.values.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i)
                EXPECT_NEAR(l.values[i], want[i], 1e-6) << "float " << i;
            EXPECT_TRUE(logs.at("error").empty()) << logs.text();
        }
    }
}

// Every file a reader does not read as it stands is refused with one error line that says why,
// other input domains included (the table would map 0..1 onto the wrong entries), in one shape
// that names the file and quotes no byte-order mark. A line without a line feed is skipped at the
// line cap, never held whole. The size probe refuses what is wrong before or in the size line.
TEST_F(lut_test, every_refusal_gives_one_error_line_with_its_reason) {
    for (const auto& c : testing::refused_cube_cases()) {
        const std::string p = file("refused.cube", c.text);
        for (const auto& r : readers) {
            SCOPED_TRACE(std::string(c.name) + ", " + r.name);
            logs.clear();
            lut l;
            EXPECT_FALSE((l.*r.load)(p, false));
            EXPECT_EQ(l.size, 0u);
            const auto errors = logs.at("error");
            ASSERT_EQ(errors.size(), 1u) << logs.text();
            EXPECT_TRUE(testing::is_refusal_line(errors[0], std::string("Lut::") + r.name, p)) << errors[0];
            EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
            EXPECT_EQ(logs.contains("skipping a line longer than 1048576 bytes"), c.skips_long_line) << logs.text();
        }
    }
    const std::string header_faults[] = {"lut_3d_size 2\n",
                                         "LUT_3D_SIZE 0\n",
                                         "LUT_3D_SIZE 2 two\n",
                                         "DOMAIN_MAX 2 2 2\nLUT_3D_SIZE 2\n",
                                         "Domain_Min 0 0 2\nLUT_3D_SIZE 2\n",
                                         testing::bom() + "DOMAIN_MAX 2 2 2\nLUT_3D_SIZE 2\n",
                                         "LUT_3D_SIZE 2 " + std::string(3u << 20, '0')};
    for (const std::string& text : header_faults) {
        SCOPED_TRACE(text.substr(0, 40));
        logs.clear();
        lut probe;
        std::size_t count = 7;
        const std::string p = file("probe.cube", text);
        EXPECT_FALSE(probe.load_size_slow(p, count, false));
        EXPECT_EQ(count, 7u);
        const auto errors = logs.at("error");
        ASSERT_EQ(errors.size(), 1u) << logs.text();
        EXPECT_TRUE(testing::is_refusal_line(errors[0], "Lut::load_size_slow", p)) << errors[0];
    }
}

// After the number only a comment may follow; other text fails the probe with one error line.
TEST_F(lut_test, size_probe_takes_a_trailing_comment_and_refuses_other_trailing_text) {
    struct row {
        const char* line;
        bool ok;
    };
    for (const row r : {row{"LUT_3D_SIZE 17 # seventeen", true}, row{"  LUT_3D_SIZE 17\t#\r", true},
                        row{"LUT_3D_SIZE 17 // seventeen", false}, row{"LUT_3D_SIZE # 17", false}}) {
        SCOPED_TRACE(r.line);
        logs.clear();
        lut l;
        std::size_t count = 5;
        EXPECT_EQ(l.load_size_slow(file("t.cube", std::string(r.line) + "\n"), count, false), r.ok);
        EXPECT_EQ(count, r.ok ? 17u * 17 * 17 * 3 : 5u);
        EXPECT_EQ(logs.at("error").size(), r.ok ? 0u : 1u) << logs.text();
    }
}

TEST_F(lut_test, size_probe_reports_the_float_count_without_reading_the_table) {
    const std::string p = file("s.cube", "TITLE \"a\"\nLUT_3D_SIZE 17\n0 0 0\n");
    lut l;
    std::size_t count = 0;
    ASSERT_TRUE(l.load_size_slow(p, count, false));
    EXPECT_EQ(count, 17u * 17 * 17 * 3);
    EXPECT_EQ(l.size, 17u);
    EXPECT_TRUE(l.values.empty());
    EXPECT_TRUE(logs.contains("Lut::load_size_slow: loading file " + p));
    EXPECT_TRUE(logs.contains("Lut::load_slow: lut size found 17"));
}

TEST_F(lut_test, a_missing_file_keeps_the_previous_table_but_takes_the_path) {
    for (const auto& r : readers) {
        lut l;
        l.create_identity(4);
        const std::string missing = folder / "missing.cube";
        logs.clear();
        EXPECT_FALSE((l.*r.load)(missing, false)) << r.name;
        EXPECT_EQ(l.size, 4u) << r.name;
        EXPECT_EQ(l.values.size(), 4u * 4 * 4 * 3) << r.name;
        EXPECT_EQ(l.path, missing) << r.name;
        EXPECT_TRUE(logs.contains(std::string("Lut::") + r.name + ": failed to open file " + missing)) << logs.text();
    }
}

// A FIFO named like a LUT is refused without being opened (opening it for reading would wait for a
// writer for ever), as is a folder, each with one error line; the FIFO's helper answers any open at
// once, so a reader that opens it sees an empty file instead of hanging and the test fails.
TEST_F(lut_test, every_reader_refuses_a_fifo_or_a_folder_unopened) {
    using probe = bool (*)(const std::string&);
    const std::pair<const char*, probe> loads[] = {
        {"load_slow", [](const std::string& p) { return lut().load_slow(p, true); }},
        {"load_mmap", [](const std::string& p) { return lut().load_mmap(p, true); }},
        {"load_size_slow",
         [](const std::string& p) {
             std::size_t count = 0;
             return lut().load_size_slow(p, count, true);
         }},
    };
    const std::string dir = folder / "folder.cube";
    ASSERT_TRUE(fs::create_directories(dir));
    for (const auto& [name, load] : loads) {
        SCOPED_TRACE(name);
        test::fifo_file fifo(folder / "pipe.cube");
        ASSERT_TRUE(fifo.made());
        logs.clear();
        EXPECT_FALSE(load(fifo.path()));
        EXPECT_FALSE(fifo.opened());
        EXPECT_EQ(logs.at("error"), std::vector<std::string>{std::string("Lut::") + name + ": failed to open file " +
                                                             fifo.path() + " (is not a regular file)"});
        ::unlink(fifo.path().c_str());
        logs.clear();
        EXPECT_FALSE(load(dir));
        EXPECT_EQ(logs.at("error"), std::vector<std::string>{std::string("Lut::") + name + ": failed to open file " +
                                                             dir + " (is a folder)"});
    }
}

TEST_F(lut_test, memory_map_of_an_empty_file_or_a_file_ending_mid_number_stays_inside_the_mapping) {
    lut l;
    EXPECT_FALSE(l.load_mmap(file("empty.cube", ""), false));
    // A file that ends without a line feed right after the last digit.
    EXPECT_TRUE(l.load_mmap(file("cut.cube", "LUT_3D_SIZE 1\n0.5 0.25 1"), false));
    EXPECT_FLOAT_EQ(l.values[2], 1.0f);
    EXPECT_FALSE(l.load_mmap(file("cut2.cube", "LUT_3D_SIZE"), false));
    EXPECT_FALSE(l.load_mmap(file("cut3.cube", "  LUT_3D_SIZE 2"), false));
}

TEST_F(lut_test, writer_text_of_the_2_point_identity_line_by_line) {
    lut l;
    l.create_identity(2);
    const std::string p = folder / "id2.cube";
    ASSERT_TRUE(lut::save(l.values, 2, p, 3, "identity"));
    EXPECT_EQ(testing::read_bytes(p), "\n"
                                      "TITLE \"identity\"\n"
                                      "\n"
                                      "LUT_3D_SIZE 2\n"
                                      "\n"
                                      "0.000000 0.000000 0.000000\n"
                                      "1.000000 0.000000 0.000000\n"
                                      "0.000000 1.000000 0.000000\n"
                                      "1.000000 1.000000 0.000000\n"
                                      "0.000000 0.000000 1.000000\n"
                                      "1.000000 0.000000 1.000000\n"
                                      "0.000000 1.000000 1.000000\n"
                                      "1.000000 1.000000 1.000000\n");
}

TEST_F(lut_test, writer_skips_the_fourth_value_and_rounds_to_six_decimals) {
    const std::vector<float> t = {0.1234567f, -0.5f, 2.0f, 9.0f};
    const std::string p = folder / "four.cube";
    ASSERT_TRUE(lut::save(t, 1, p, 4, "t"));
    EXPECT_EQ(testing::read_bytes(p), "\nTITLE \"t\"\n\nLUT_3D_SIZE 1\n\n0.123457 -0.500000 2.000000\n");
}

TEST_F(lut_test, writer_refuses_what_it_cannot_write) {
    const std::vector<float> eight(8 * 3, 0.5f);
    struct row {
        const char* name;
        const std::vector<float>* table;
        unsigned n;
        std::string path;
        std::uint8_t channels;
    };
    const std::vector<float> empty;
    const row rows[] = {
        {"N 0", &eight, 0, folder / "a.cube", 3},
        {"empty table", &empty, 2, folder / "a.cube", 3},
        {"table too short for 4 channels", &eight, 2, folder / "a.cube", 4},
        {"empty path", &eight, 2, "", 3},
        {"folder missing", &eight, 2, folder / "no/such/a.cube", 3},
    };
    for (const row& r : rows)
        EXPECT_FALSE(lut::save(*r.table, r.n, r.path, r.channels, "x")) << r.name;
    EXPECT_FALSE(lut::save(static_cast<const float*>(nullptr), 2, folder / "a.cube", 3, "x"));
}

TEST_F(lut_test, written_tables_read_back_through_both_readers) {
    for (const unsigned n : {2u, 17u, 33u, 64u}) {
        const auto table = distinct_table(n);
        const std::string p = folder / ("rt" + std::to_string(n) + ".cube");
        ASSERT_TRUE(lut::save(table, n, p, 3, "round trip"));
        for (const auto& r : readers) {
            lut l;
            ASSERT_TRUE((l.*r.load)(p, false)) << r.name << " " << n;
            ASSERT_EQ(l.size, n);
            // Six decimals: half a step of the text plus float rounding.
            for (std::size_t i = 0; i < table.size(); ++i)
                ASSERT_NEAR(l.values[i], table[i], 6e-7) << r.name << " " << n << " float " << i;
        }
    }
}

// 0..255 maps onto 0..N-1 for every N, also those that do not divide 256: the blends give the
// identity back on identity tables, and the nearest lookup takes the grid point nearest to
// v x (N - 1) / 255 (as ffmpeg's lut3d nearest does), within one code of that entry.
TEST(lut_lookup, every_size_maps_0_to_255_onto_the_whole_grid) {
    for (const unsigned n : {2u, 3u, 17u, 33u, 64u, 65u, 256u}) {
        SCOPED_TRACE("N " + std::to_string(n));
        lut id;
        id.create_identity(n);
        lut other;
        other.create_identity(n);
        other.values = distinct_table(n);
        for (int v = 0; v < 256; ++v) {
            const auto r = static_cast<std::uint8_t>(v);
            const auto g = static_cast<std::uint8_t>(255 - v);
            const auto b = static_cast<std::uint8_t>(v / 3);
            std::uint8_t o[3];
            ASSERT_TRUE(id.get_mapping_8(r, g, b, o[0], o[1], o[2]));
            ASSERT_EQ((std::array<int, 3>{o[0], o[1], o[2]}), (std::array<int, 3>{r, g, b})) << "two-corner, v " << v;
            ASSERT_TRUE(id.get_mapping_8_3d(r, g, b, o[0], o[1], o[2]));
            ASSERT_EQ((std::array<int, 3>{o[0], o[1], o[2]}), (std::array<int, 3>{r, g, b})) << "trilinear, v " << v;

            const auto nearest = [n](std::uint8_t c) {
                return static_cast<std::size_t>(std::floor(c * (n - 1.0) / 255.0 + 0.5));
            };
            const std::size_t e = ((nearest(b) * n + nearest(g)) * n + nearest(r)) * 3;
            ASSERT_TRUE(other.get_mapping_8_q(r, g, b, o[0], o[1], o[2]));
            for (int c = 0; c < 3; ++c) {
                const double want =
                    std::clamp(static_cast<double>(other.values[e + static_cast<std::size_t>(c)]), 0.0, 1.0) * 255.0;
                ASSERT_LE(std::fabs(o[c] - want), 1.0) << "nearest, v " << v << " channel " << c;
            }
        }
    }
    // N = 33 at 225: the grid point 28 (225 x 32 / 255 = 28.2), not the last one.
    lut l;
    l.create_identity(33);
    std::uint8_t o[3];
    ASSERT_TRUE(l.get_mapping_8_q(225, 0, 255, o[0], o[1], o[2]));
    EXPECT_EQ((std::array<int, 3>{o[0], o[1], o[2]}), (std::array<int, 3>{223, 0, 255}));
}

TEST(lut_lookup, an_empty_or_released_table_answers_false_and_leaves_the_outputs) {
    lut l;
    std::uint8_t r = 7, g = 8, b = 9;
    EXPECT_FALSE(l.get_mapping_8_q(1, 2, 3, r, g, b));
    l.create_identity(17);
    l.release();
    EXPECT_EQ(l.size, 0u);
    EXPECT_TRUE(l.values.empty());
    EXPECT_EQ(l.step, 15u); // steps keep their values
    EXPECT_FALSE(l.get_mapping_8_q(1, 2, 3, r, g, b));
    EXPECT_FALSE(l.get_mapping_8(1, 2, 3, r, g, b));
    EXPECT_FALSE(l.get_mapping_8_3d(1, 2, 3, r, g, b));
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{7, 8, 9}));
}

TEST_F(lut_test, after_the_size_probe_alone_lookups_and_the_export_see_no_table) {
    lut l;
    std::size_t count = 0;
    ASSERT_TRUE(l.load_size_slow(file("p.cube", "LUT_3D_SIZE 17\n"), count, false));
    ASSERT_EQ(l.size, 17u);
    std::uint8_t r = 7, g = 8, b = 9;
    EXPECT_FALSE(l.get_mapping_8_q(255, 255, 255, r, g, b));
    EXPECT_FALSE(l.get_mapping_8(255, 255, 255, r, g, b));
    EXPECT_FALSE(l.get_mapping_8_3d(255, 255, 255, r, g, b));
    EXPECT_TRUE(l.get_lut_data_rgba().empty());
}

TEST(lut_table, identity_and_rgba_export_use_the_red_fastest_order) {
    lut l;
    l.create_identity(3);
    ASSERT_EQ(l.values.size(), 27u * 3);
    // Entry (r, g, b) = (2, 1, 0) sits at ((0 * 3 + 1) * 3 + 2) = 5.
    EXPECT_FLOAT_EQ(l.values[5 * 3 + 0], 1.0f);
    EXPECT_FLOAT_EQ(l.values[5 * 3 + 1], 0.5f);
    EXPECT_FLOAT_EQ(l.values[5 * 3 + 2], 0.0f);
    const std::vector<float>& rgba = l.get_lut_data_rgba();
    ASSERT_EQ(rgba.size(), 27u * 4);
    for (std::size_t i = 0; i < 27; ++i) {
        for (std::size_t c = 0; c < 3; ++c)
            ASSERT_EQ(rgba[i * 4 + c], l.values[i * 3 + c]);
        ASSERT_EQ(rgba[i * 4 + 3], 1.0f);
    }
    lut one;
    one.create_identity(1);
    EXPECT_EQ(one.values, (std::vector<float>{0, 0, 0}));
    lut empty;
    EXPECT_TRUE(empty.get_lut_data_rgba().empty());
    lut unchanged;
    unchanged.create_identity(0);
    unchanged.create_identity(257);
    EXPECT_EQ(unchanged.size, 0u);
}

// A load that fails after the size line leaves no table: lookups refuse and the memory is free.
// Sizes are checked against what the file can hold before anything is allocated.
TEST_F(lut_test, a_failed_load_leaves_no_table_and_a_short_file_allocates_nothing) {
    struct row {
        const char* name;
        std::string text;
        const char* log;
    };
    std::string nine_rows = "LUT_3D_SIZE 4\n";
    for (int i = 0; i < 9; ++i)
        nine_rows += "0.5 0.5 0.5\n";
    const row rows[] = {
        {"a 16-byte file that says 256", "LUT_3D_SIZE 256\n", "too short for 256^3 entries"},
        {"a table cut after 9 of 64 rows", nine_rows, ""},
        {"room for the rows but too few valid ones", "LUT_3D_SIZE 2\n" + std::string(60, '#') + "\n0 0 0\n", ""},
        {"a negative size", "LUT_3D_SIZE -" + cube_text(5, distinct_table(5), "\n", "").substr(12),
         "invalid size line"},
    };
    for (const row& r : rows) {
        for (const auto& rd : readers) {
            SCOPED_TRACE(std::string(r.name) + ", " + rd.name);
            lut l;
            l.create_identity(8); // a previous table that must not answer for the failed file
            logs.clear();
            EXPECT_FALSE((l.*rd.load)(file("bad.cube", r.text), false));
            EXPECT_EQ(l.size, 0u);
            EXPECT_EQ(l.values.capacity(), 0u) << "the failed load keeps memory";
            std::uint8_t o[3] = {7, 8, 9};
            EXPECT_FALSE(l.get_mapping_8_q(1, 2, 3, o[0], o[1], o[2]));
            EXPECT_FALSE(l.get_mapping_8(1, 2, 3, o[0], o[1], o[2]));
            EXPECT_FALSE(l.get_mapping_8_3d(1, 2, 3, o[0], o[1], o[2]));
            if (*r.log) {
                EXPECT_TRUE(logs.contains(r.log)) << logs.text();
            }
        }
    }
}

// A 1D shaper with the 3D table (before the size line or after it, the order some tools write):
// neither reader applies shapers, so the file is refused rather than its shaper rows read as 3D
// entries.
TEST_F(lut_test, a_file_with_a_1d_shaper_is_refused_not_misread) {
    std::string shaper;
    for (int i = 0; i < 16; ++i)
        shaper += "0.9 0.1 0.9\n";
    std::string table;
    for (int i = 0; i < 8; ++i)
        table += "0.5 0.5 0.5\n";
    const std::pair<const char*, std::string> files[] = {
        {"shaper section first", "LUT_1D_SIZE 16\n" + shaper + "LUT_3D_SIZE 2\n" + table},
        {"both sizes in the header", "TITLE \"t\"\nLUT_1D_SIZE 16\nLUT_3D_SIZE 2\n" + shaper + table},
        {"3D size first", "LUT_3D_SIZE 2\nLUT_1D_SIZE 16\n" + shaper + table},
    };
    for (const auto& [name, text] : files) {
        for (const auto& rd : readers) {
            SCOPED_TRACE(std::string(name) + ", " + rd.name);
            lut l;
            logs.clear();
            EXPECT_FALSE((l.*rd.load)(file("shaper.cube", text), false));
            EXPECT_EQ(l.size, 0u);
            EXPECT_TRUE(logs.contains("1D shaper tables are not supported")) << logs.text();
        }
    }
    // A 1D table alone is refused as what it is.
    for (const auto& rd : readers) {
        SCOPED_TRACE(rd.name);
        lut l;
        logs.clear();
        EXPECT_FALSE((l.*rd.load)(file("plain_1d.cube", "LUT_1D_SIZE 16\n" + shaper), false));
        EXPECT_TRUE(logs.contains("holds a 1D table where a 3D table is read")) << logs.text();
    }
}

// The block reader meets a file that another process cuts short while it reads: the load ends
// with a whole table or with none, never with a fault. Rounds are bounded; each one races a
// truncation against the read.
TEST_F(lut_test, a_file_cut_short_while_the_block_reader_reads_it_gives_a_whole_table_or_none) {
    const std::string text = cube_text(48, distinct_table(48));
    const std::string p = folder / "shrinking.cube";
    for (int round = 0; round < 12; ++round) {
        testing::write_text(p, text);
        std::thread cutter(
            [&] { ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(text.size() / (2 + round % 3))), 0); });
        lut l;
        const bool ok = l.load_mmap(p, false);
        cutter.join();
        if (ok) {
            EXPECT_EQ(l.values.size(), 48u * 48 * 48 * 3) << "round " << round;
        } else {
            EXPECT_EQ(l.size, 0u) << "round " << round;
            EXPECT_TRUE(l.values.empty()) << "round " << round;
        }
    }
}

} // namespace
} // namespace orvo::color
