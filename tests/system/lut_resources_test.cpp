// LUT resources on the recording null back end: loading 3D and 1D `.cube` files and generated
// tables, the textures made of them, asynchronous loads, failures, the render system's side of the
// cache file, and the identity image layout.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "orvo/color/lut.h"
#include "orvo/color/lut_cache.h"
#include "orvo/core/fs.h"
#include "orvo/core/utils.h"
#include "orvo/system/half_float.h"
#include "orvo/system/lut_files.h"
#include "orvo/system/backend_null/null_backend.h"
#include "tests/color/lut_cube_cases.h"
#include "tests/system/log_capture.h"
#include "tests/support/hostile_files.h"
#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

// Red runs fastest, then green, then blue, so entry (r, g, b) is table line (b * n + g) * n + r,
// counted from 0. eol ends the size line and the entry lines; the TITLE line ends in a bare
// newline either way. With a one-digit n and the default eol the header is 10 + 14 = 24
// characters, and the substr(24) calls below rely on that to cut it off.
std::string cube_3d(unsigned n, const std::string& eol = "\n") {
    std::string s = "TITLE \"t\"\nLUT_3D_SIZE " + std::to_string(n) + eol;
    for (unsigned b = 0; b < n; ++b)
        for (unsigned g = 0; g < n; ++g)
            for (unsigned r = 0; r < n; ++r)
                s += std::to_string(r) + "e-3 " + std::to_string(g) + "e-3 " + std::to_string(b) + "e-3" + eol;
    return s;
}

// Entry i has red i / 10000 beside a fixed green 0.5 and blue 1, so the last of 1024 entries has
// red 0.1023.
std::string cube_1d(unsigned n) {
    std::string s = "LUT_1D_SIZE " + std::to_string(n) + "\n";
    for (unsigned i = 0; i < n; ++i)
        s += std::to_string(i) + "e-4 0.5 1\n";
    return s;
}

// Gives each test its own directory, which holds both the LUT files and, through XDG_CACHE_HOME,
// the cache files made from them. A cache left by one test can therefore not answer a load in
// another.
class lut_resources : public ::testing::Test {
protected:
    // Runs after the members are built, so the log lines and back-end calls that came from
    // starting the services are dropped before the test body counts anything.
    void SetUp() override {
        testing::log_lines().clear();
        null_backend::reset();
        dir = core::utils::temp_filename();
        fs::create_directories(dir);
        ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    }
    // Releases the tables a test left behind while the resource system still exists; services is
    // destroyed after this returns.
    void TearDown() override {
        for (const resource_id id : rs.luts.live_handles())
            rs.release(lut{id});
        ::unsetenv("XDG_CACHE_HOME");
        fs::remove_all(dir);
    }
    // Binary mode keeps "\r\n" and lone "\r" as given. The stream is a temporary that is closed at
    // the end of its statement, so the text is on disk before the path is returned. A second call
    // with the same name replaces the content.
    std::string file(const std::string& name, const std::string& text) {
        const std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Reaches the slot behind the handle, for the load state and the texels that the tests compare
    // with what the public calls report.
    lut_data* slot(lut l) { return rs.luts.lookup(l.id); }
    texture_data* tex(texture t) { return rs.get_texture_data(t); }

    std::string dir;
    // Must stay declared before rs: members are initialised in declaration order, and rs binds to
    // an object that services hands out.
    testing::system_services services;
    resource_system& rs = services.resources();
};

TEST_F(lut_resources, a_33_point_file_becomes_a_33_cubed_float_texture) {
    lut_desc d;
    d.path = file("a.cube", cube_3d(33, "\r\n"));
    d.create_texture = true;
    const lut l = rs.new_lut(d);
    ASSERT_TRUE(rs.lut_ready(l)) << ::testing::PrintToString(testing::log_lines().lines());
    const lut_desc* got = rs.get_lut_desc(l);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->size, 33u);
    EXPECT_EQ(got->type, lut_desc::lut_3d);
    // 35937 entries of four floats make 143748, counted in floats and not in bytes.
    EXPECT_EQ(lut_get_fieds_num(33, lut_desc::lut_3d, 4), 33u * 33 * 33 * 4);
    // Entry (r, g, b) = (5, 6, 7): r e-3, g e-3, b e-3 and alpha 1.
    const float* e = &slot(l)->texels[((7 * 33 + 6) * 33 + 5) * 4];
    EXPECT_FLOAT_EQ(e[0], 0.005f);
    EXPECT_FLOAT_EQ(e[1], 0.006f);
    EXPECT_FLOAT_EQ(e[2], 0.007f);
    EXPECT_FLOAT_EQ(e[3], 1.0f);
    const texture_data* t = tex(rs.get_lut_texture(l));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->desc.type, 1);
    EXPECT_EQ(t->desc.width, 33);
    EXPECT_EQ(t->desc.height, 33);
    EXPECT_EQ(t->desc.depth, 33);
    EXPECT_EQ(t->desc.format, texture::pixel_format::rgba32_float);
    // 35937 texels of four 4-byte floats: 35937 * 16 = 574992 bytes.
    EXPECT_EQ(t->desc.data_size, 574992u);
    // nearest_filter keeps its default here and gives 0; the 1D test below sets it to false and
    // gets 1.
    EXPECT_EQ(t->desc.min_filter, 0);
    EXPECT_EQ(t->desc.wrap_w, 1);
    EXPECT_STREQ(t->desc.label, "3D LUT texture");
    // More textures of a ready table, owned by the caller.
    const texture extra = rs.new_lut_texture(l);
    EXPECT_TRUE(extra);
    EXPECT_NE(extra, rs.get_lut_texture(l));
    rs.release(extra);
}

TEST_F(lut_resources, a_1d_file_becomes_a_strip_and_half_float_tables_get_16_bit_texels) {
    lut_desc d;
    d.path = file("ramp.cube", cube_1d(1024));
    // With unknown the file decides the kind. Asking for one kind and finding the other is a
    // failure, as the "wrong kind" row further down shows.
    d.type = lut_desc::unknown;
    d.create_texture = true;
    d.nearest_filter = false;
    const lut l = rs.new_lut(d);
    ASSERT_TRUE(rs.lut_ready(l));
    EXPECT_EQ(rs.get_lut_desc(l)->type, lut_desc::lut_1d);
    const texture_data* t = tex(rs.get_lut_texture(l));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->desc.type, 0);
    EXPECT_EQ(t->desc.width, 1024);
    EXPECT_EQ(t->desc.height, 1);
    // 1024 texels * 4 channels * 4 bytes; the half float table below needs 2 bytes a channel and
    // so half of this, 8192.
    EXPECT_EQ(t->desc.data_size, 16384u);
    EXPECT_EQ(t->desc.min_filter, 1);
    EXPECT_STREQ(t->desc.label, "1D LUT texture");

    // The same description is used again with one field changed, so a difference between the two
    // textures comes from half_float.
    d.half_float = true;
    const lut h = rs.new_lut(d);
    ASSERT_TRUE(rs.lut_ready(h));
    const texture_data* ht = tex(rs.get_lut_texture(h));
    ASSERT_NE(ht, nullptr);
    EXPECT_EQ(ht->desc.format, texture::pixel_format::rgba16_float);
    EXPECT_EQ(ht->desc.data_size, 1024u * 4 * 2);
}

TEST(half_float, conversion_rounds_to_nearest_even) {
    struct row {
        float in;
        std::uint16_t out;
    };
    // 65504 is the largest finite half and 65520 lies midway to 65536, so it rounds up to infinity
    // while 65519 falls back. 5.9604645e-8 is 2^-24, the smallest subnormal, and half of it ties
    // to 0. 6.1035156e-5 is 2^-14, the smallest normal. The two ties near 1 show the even rule: 1
    // + 2^-11 goes down to 0x3C00, and 1 + 3 * 2^-11 goes up to 0x3C02.
    const row rows[] = {
        {0.0f, 0x0000},           {-0.0f, 0x8000},
        {1.0f, 0x3C00},           {0.5f, 0x3800},
        {-2.0f, 0xC000},          {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},       {65520.0f, 0x7C00},
        {1e9f, 0x7C00},           {5.9604645e-8f, 0x0001},
        {2.9802322e-8f, 0x0000},  {6.1035156e-5f, 0x0400},
        {1.0009766f, 0x3C01},     {1.00048828125f, 0x3C00},
        {1.00146484375f, 0x3C02}, {std::numeric_limits<float>::infinity(), 0x7C00},
    };
    // The bit patterns are compared as integers, so -0.0 has to keep its sign bit, which a float
    // comparison would miss.
    for (const row r : rows)
        EXPECT_EQ(float_to_half(r.in), r.out) << r.in;
    // A NaN is checked by its shape, exponent bits all set and a mantissa other than 0, because
    // many bit patterns are NaNs. With a zero mantissa it would have turned into infinity.
    EXPECT_EQ(float_to_half(std::numeric_limits<float>::quiet_NaN()) & 0x7C00, 0x7C00);
    EXPECT_NE(float_to_half(std::numeric_limits<float>::quiet_NaN()) & 0x03FF, 0);
}

TEST_F(lut_resources, an_empty_path_makes_an_identity_table_and_no_file_for_other_kinds) {
    lut_desc d;
    d.size = 2;
    const lut l = rs.new_lut(d);
    ASSERT_TRUE(rs.lut_ready(l));
    const float* t = slot(l)->texels.get();
    ASSERT_NE(t, nullptr);
    // With two points a side the bits of the index are the coordinates: bit 0 is red, bit 1 green,
    // bit 2 blue. Entry 5 is binary 101, hence (1, 0, 1) with alpha 1.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(t[i * 4 + 0], float(i & 1)) << i;
        EXPECT_EQ(t[i * 4 + 1], float((i >> 1) & 1)) << i;
        EXPECT_EQ(t[i * 4 + 2], float((i >> 2) & 1)) << i;
        EXPECT_EQ(t[i * 4 + 3], 1.0f) << i;
    }
    // Without a path a 1D description still ends up ready but has no table, so code that reads
    // texels has to check for null even when lut_ready() is true.
    d.type = lut_desc::lut_1d;
    const lut none = rs.new_lut(d);
    EXPECT_TRUE(rs.lut_ready(none));
    EXPECT_EQ(slot(none)->texels, nullptr);
}

TEST_F(lut_resources, load_failures_end_in_failed_with_one_warning) {
    struct row {
        const char* name;
        std::string text; // "" = no file at all
        enum lut_desc::type want;
        const char* warning;
    };
    const std::string warn3 = "resource_system::new_lut: could not load 3D LUT: ";
    // Where substr(24) appears, it drops the header of cube_3d(2) and leaves its 8 entry lines, so
    // the row can set its own size lines. The 3000000-point row matters because its cube, 2.7e19,
    // does not fit in 64 bits: a count computed without a limit would wrap around to something
    // smaller. The warning text is matched as a part of a line, so the shorter "could not load"
    // serves where the kind is left open.
    const row rows[] = {
        {"missing file", "", lut_desc::lut_3d, "could not load 3D LUT"},
        {"size keyword alone", "LUT_3D_SIZE\n0 0 0\n", lut_desc::lut_3d, "could not load 3D LUT"},
        {"size not a number", "LUT_3D_SIZE x2\n", lut_desc::lut_3d, "could not load 3D LUT"},
        {"size negative", "LUT_3D_SIZE -2\n", lut_desc::lut_3d, "could not load 3D LUT"},
        {"wrong kind", cube_3d(2), lut_desc::lut_1d, "resource_system::new_lut: wrong lut type: "},
        {"short 3D table", "LUT_3D_SIZE 2\n0 0 0\n", lut_desc::lut_3d, "could not load 3D LUT"},
        {"1D line of two numbers", "LUT_1D_SIZE 2\n0 0 0\n1 1\n# room for two entries\n", lut_desc::lut_1d,
         "resource_system::new_lut: could not load 1D LUT: "},
        {"too large to allocate", "LUT_3D_SIZE 3000000\n", lut_desc::lut_3d, "could not load 3D LUT"},
        // Sizes are checked against what the file can hold before the table is allocated.
        {"16 bytes that claim 256 points", "LUT_3D_SIZE 256\n", lut_desc::lut_3d, "could not load 3D LUT"},
        {"1D table claiming more lines than the file holds", "LUT_1D_SIZE 4000000000\n0 0 0\n", lut_desc::lut_1d,
         "could not load 3D LUT"}, // the size probe's failure warns as a 3D one
        // A shaper with the 3D table is refused, in any order, instead of read as 3D entries.
        {"1D shaper, then the 3D table", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\nLUT_3D_SIZE 2\n" + cube_3d(2).substr(24),
         lut_desc::unknown, "could not load"},
        {"both sizes in the header", "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n" + cube_3d(2).substr(24),
         lut_desc::unknown, "could not load"},
        {"3D size, then a 1D size", "LUT_3D_SIZE 2\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n" + cube_3d(2).substr(24),
         lut_desc::unknown, "could not load"},
        {"1D size after 3D rows", "LUT_3D_SIZE 2\n0 0 0\n1 1 1\nLUT_1D_SIZE 2\n" + cube_3d(2).substr(24),
         lut_desc::lut_3d, "could not load 3D LUT"},
    };
    for (const row& r : rows) {
        // Cleared for each row, since the count of one below is meant for this load alone.
        testing::log_lines().clear();
        lut_desc d;
        d.path = r.text.empty() ? dir + "/none.cube" : file("bad.cube", r.text);
        d.type = r.want;
        // The rows share one file name, so the cache is left out to make the result depend on the
        // text just written.
        d.use_cache = false;
        const lut l = rs.new_lut(d);
        // A failed load still hands out a handle. The failure is found through the state or
        // lut_ready(), and the slot stays taken until it is released.
        ASSERT_TRUE(l) << r.name;
        EXPECT_EQ(slot(l)->state.load(), resource_system::lut_state_failed) << r.name;
        EXPECT_FALSE(rs.lut_ready(l)) << r.name;
        EXPECT_EQ(slot(l)->texels, nullptr) << r.name;
        EXPECT_EQ(testing::count_lines(r.warning), 1u)
            << r.name << ::testing::PrintToString(testing::log_lines().lines());
        rs.release(l);
    }
}

// Both readers take entries by the colour module's rule: blanks around them, "nan" and infinities
// read as 0, a leading sign or point, a comment after them; text lines are skipped.
TEST_F(lut_resources, the_3d_and_1d_readers_take_entries_as_the_colour_module_does) {
    const std::string p = file("mixed.cube", "LUT_3D_SIZE 2\nTITLE \"x\"\n  0 0 0  \nnan 0.5 0\n# c\n0 inf 1\n"
                                             "-.5 1e0 +2 # fourth\nNote made here\n1 1 1\n1 1 1\n1 1 1\n1 1 1\n");
    // Eight entries of four floats. The -1 fill is a value the first four entries do not hold in
    // those places, so a float the reader skipped would show in the comparison.
    std::vector<float> out(32, -1.0f);
    ASSERT_TRUE(load_lut_slow_3d(p.c_str(), false, 2, 4, out.data()))
        << ::testing::PrintToString(testing::log_lines().lines());
    // The title, the "# c" line and the note count as no entry, so the four entries are the lines
    // "0 0 0", "nan 0.5 0", "0 inf 1" and "-.5 1e0 +2". Each gets alpha 1: the second becomes 0,
    // 0.5, 0, 1 and the fourth -0.5, 1, 2, 1. Values outside 0..1 are kept and not clamped.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 16),
              (std::vector<float>{0, 0, 0, 1, 0, 0.5f, 0, 1, 0, 0, 1, 1, -0.5f, 1, 2, 1}));
    // Three channels are asked for here, so no alpha is added and the 9 floats are the file's
    // numbers in order. Tabs separate as well as blanks do.
    const std::string q = file("one.cube", "LUT_1D_SIZE 3\n-1 0 0\n0 inf 1\n2\t\t3 4 \n");
    std::vector<float> one(9, -1.0f);
    ASSERT_TRUE(load_lut_slow_1d(q.c_str(), 3, 3, one.data()))
        << ::testing::PrintToString(testing::log_lines().lines());
    EXPECT_EQ(one, (std::vector<float>{-1, 0, 0, 0, 0, 1, 2, 3, 4}));
}

TEST_F(lut_resources, size_probe_reads_the_number_after_the_keyword) {
    struct row {
        const char* line;
        bool ok;
        std::size_t size;
        enum lut_desc::type type;
    };
    // The keyword has to start the line, apart from leading blanks, and match in case; inside a
    // quoted title it does not count. After the number a carriage return or a comment may follow,
    // but another word turns the line down.
    const row rows[] = {
        {"LUT_3D_SIZE 33\r", true, 33, lut_desc::lut_3d},
        {"LUT_3D_SIZE 17 # comment", true, 17, lut_desc::lut_3d},
        {"LUT_3D_SIZE 17 points", false, 0, lut_desc::unknown},
        {"lut_1d_size 4", false, 0, lut_desc::unknown},
        {"  LUT_3D_SIZE 3", true, 3, lut_desc::lut_3d},
        {"TITLE \"LUT_3D_SIZE 4\"", false, 0, lut_desc::unknown},
        {"LUT_1D_SIZE 1024", true, 1024, lut_desc::lut_1d},
        {"LUT_3D_SIZE", false, 0, lut_desc::unknown},
        {"LUT_3D_SIZE 0", false, 0, lut_desc::unknown},
        {"TITLE \"no size here\"", false, 0, lut_desc::unknown},
        {"LUT_3D_SIZE  9", true, 9, lut_desc::lut_3d},
        // 3D tables stop at 256 points per side, as in the colour module; a sign is no size.
        {"LUT_3D_SIZE 1000", false, 0, lut_desc::unknown},
        {"LUT_3D_SIZE -5", false, 0, lut_desc::unknown},
    };
    for (const row& r : rows) {
        // Followed by as many entry lines as the size asks for, so only the size line decides.
        std::string rows_text;
        // A row of 33 points gets 35937 entry lines and the 1D row of 1024 gets 1024. Rows that
        // expect a refusal have size 0 and get none.
        for (std::size_t i = 0; i < (r.type == lut_desc::lut_3d ? r.size * r.size * r.size : r.size); ++i)
            rows_text += "0 0 0\n";
        const std::string p = file("probe.cube", std::string(r.line) + "\n" + rows_text);
        // Both start at the values a refused row expects, so the checks below also catch a probe
        // that returns false but has already stored a size or a kind.
        std::size_t size = 0;
        enum lut_desc::type type = lut_desc::unknown;
        EXPECT_EQ(load_lut_size_slow(p.c_str(), size, type, 4, false), r.ok) << r.line;
        EXPECT_EQ(size, r.size) << r.line;
        EXPECT_EQ(type, r.type) << r.line;
    }
}

// The render system reads and refuses the same files as the colour module's two readers: the same
// table where they read one, and where they refuse, a failed LUT whose one error line says why
// (besides the warning that the LUT could not be loaded).
TEST_F(lut_resources, readers_take_and_refuse_the_files_the_colour_module_does) {
    // The cases come from the colour module's own tests, so a case added there is run against the
    // render system here too.
    for (const auto& c : color::testing::accepted_cube_cases()) {
        SCOPED_TRACE(c.name);
        const auto want = color::testing::expected_table(c);
        lut_desc d;
        d.path = file("accepted.cube", c.text);
        // The cases reuse one path, and a table cached from the case before must not stand in for
        // this text.
        d.use_cache = false;
        const lut l = rs.new_lut(d);
        ASSERT_TRUE(rs.lut_ready(l)) << ::testing::PrintToString(testing::log_lines().lines());
        ASSERT_EQ(slot(l)->size, 2u);
        // The expected table has three floats an entry and the texels have four, hence the steps
        // of 3 and 4. Alpha is left out of the comparison.
        for (std::size_t i = 0; i < 8; ++i)
            for (std::size_t ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(slot(l)->texels[i * 4 + ch], want[i * 3 + ch], 1e-6) << "entry " << i;
        color::lut slow, mapped;
        EXPECT_TRUE(slow.load_slow(d.path, false));
        EXPECT_TRUE(mapped.load_mmap(d.path, false));
        rs.release(l);
    }
    for (const auto& c : color::testing::refused_cube_cases()) {
        SCOPED_TRACE(c.name);
        testing::log_lines().clear();
        lut_desc d;
        d.path = file("refused.cube", c.text);
        d.use_cache = false;
        const lut l = rs.new_lut(d);
        EXPECT_EQ(slot(l)->state.load(), resource_system::lut_state_failed);
        // The reason is counted apart from the general warning below: a refused file has to give
        // one line that says why and one that says the LUT could not be loaded.
        EXPECT_EQ(testing::count_lines(c.reason), 1u) << ::testing::PrintToString(testing::log_lines().lines());
        EXPECT_EQ(testing::count_lines("resource_system::new_lut: could not load 3D LUT: " + d.path), 1u);
        // Compares two truth values, so it fails both when a marked case logs no skipped line and
        // when an unmarked case logs one.
        EXPECT_EQ(testing::count_lines("skipping a line longer than 1048576 bytes") > 0, c.skips_long_line);
        // These run after the counts on purpose. The colour module logs to the same capture, and
        // its lines could otherwise add to the numbers checked above.
        color::lut slow, mapped;
        EXPECT_FALSE(slow.load_slow(d.path, false));
        EXPECT_FALSE(mapped.load_mmap(d.path, false));
        rs.release(l);
    }
}

// Called on their own, as the size probe would not have refused them: a domain among the 3D
// entries, a 1D table cut short, a 1D domain other than 0..1.
TEST_F(lut_resources, the_readers_alone_refuse_aloud) {
    struct row {
        const char* name;
        std::string text;
        bool is_3d;
        std::string reason;
    };
    // The expected text names the file, so the rows depend on the name "alone.cube" used in the
    // loop. The 1D reader signs its lines as load_lut_slow, not by its full function name.
    const row rows[] = {
        {"3D: a domain among the entries",
         "LUT_3D_SIZE 2\n" + color::testing::two_point_rows(4) + "DOMAIN_MAX 2 2 2\n" +
             color::testing::two_point_rows(4),
         true, "load_lut_slow_3d: " + dir + "/alone.cube holds an input domain other than 0..1"},
        {"3D: one line short", "LUT_3D_SIZE 2\n" + color::testing::two_point_rows(7), true,
         "load_lut_slow_3d: " + dir + "/alone.cube holds 7 of 8 entries"},
        {"1D: one line short", "LUT_1D_SIZE 3\n0 0 0\n1 1 1\n# pad\n", false,
         "load_lut_slow: " + dir + "/alone.cube holds 2 of 3"},
        {"1D: an input range up to 2", "LUT_1D_INPUT_RANGE 0 2\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n", false,
         "load_lut_slow: " + dir + "/alone.cube holds an input domain other than 0..1"},
        {"missing file", "", true, "load_lut_slow_3d: failed to open file"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        testing::log_lines().clear();
        const std::string p = r.text.empty() ? dir + "/none.cube" : file("alone.cube", r.text);
        // Room for the largest request in the table, 2 * 2 * 2 * 4 = 32 floats, with some to
        // spare.
        std::vector<float> out(64, -1.0f);
        // The 1D point count is picked by searching the text for "SIZE 3" and is 2 otherwise. A
        // new 1D row with another size needs this choice extended, or the reader is asked for the
        // wrong number of entries.
        EXPECT_FALSE(
            r.is_3d ? load_lut_slow_3d(p.c_str(), false, 2, 4, out.data())
                    : load_lut_slow_1d(p.c_str(), r.text.find("SIZE 3") != std::string::npos ? 3 : 2, 4, out.data()));
        EXPECT_EQ(testing::count_lines(r.reason), 1u) << ::testing::PrintToString(testing::log_lines().lines());
    }
}

// A FIFO named like a LUT fails unopened (opening it for reading would wait for a writer for ever),
// through new_lut and through each reader alone, with one error line; the FIFO's helper answers any
// open at once, so a reader that opens it sees an empty file instead of hanging and the test fails.
TEST_F(lut_resources, a_fifo_named_cube_fails_unopened_with_one_error_line) {
    // No file() call here: the path has to be free, because a FIFO cannot be created over an
    // existing entry.
    const std::string p = dir + "/pipe.cube";
    const std::string refusal = ": failed to open file " + p + " (is not a regular file)";
    {
        test::fifo_file fifo(p);
        ASSERT_TRUE(fifo.made());
        testing::log_lines().clear();
        lut_desc d;
        d.path = p;
        const lut l = rs.new_lut(d);
        EXPECT_EQ(slot(l)->state.load(), resource_system::lut_state_failed);
        // Checked beside the failed state, because opening the pipe and finding it empty would
        // fail the load as well.
        EXPECT_FALSE(fifo.opened());
        EXPECT_EQ(testing::count_lines("load_lut_size_slow" + refusal), 1u)
            << ::testing::PrintToString(testing::log_lines().lines());
        EXPECT_EQ(testing::count_lines("resource_system::new_lut: could not load 3D LUT: " + p), 1u);
        rs.release(l);
    }
    ::unlink(p.c_str());
    std::vector<float> out(64);
    // The names are the prefixes the readers put on their error lines, and the refusal text is
    // appended to them below. The lambdas hold references to p and out, which outlive the loop.
    const std::pair<const char*, std::function<bool()>> readers[] = {
        {"load_lut_slow_3d", [&] { return load_lut_slow_3d(p.c_str(), true, 2, 4, out.data()); }},
        {"load_lut_slow", [&] { return load_lut_slow_1d(p.c_str(), 2, 4, out.data()); }},
    };
    for (const auto& [name, load] : readers) {
        SCOPED_TRACE(name);
        // A new FIFO for each reader, so that opened() speaks for this reader alone. The unlink at
        // the end of each turn frees the name for the next one.
        test::fifo_file fifo(p);
        ASSERT_TRUE(fifo.made());
        testing::log_lines().clear();
        EXPECT_FALSE(load());
        EXPECT_FALSE(fifo.opened());
        EXPECT_EQ(testing::count_lines(name + refusal), 1u) << ::testing::PrintToString(testing::log_lines().lines());
        ::unlink(p.c_str());
    }
}

TEST_F(lut_resources, asynchronous_loads_call_back_from_a_worker_and_make_the_texture_on_the_main_thread) {
    lut_desc d;
    d.path = file("a.cube", cube_3d(4));
    d.async = true;
    d.create_texture = true;
    std::promise<lut> done;
    // Called on a worker thread, so the result is passed through a promise and not a plain
    // variable. The promise is captured by reference and has to live until the callback has run.
    d.on_loaded = [&](lut l) { done.set_value(l); };
    const lut l = rs.new_lut(d);
    // Blocks until the worker has called back. By then the table is loaded but the texture is not
    // made, and it stays so because the test has not yet run the main thread queue; the checks
    // below are therefore not a race.
    const lut called = done.get_future().get();
    EXPECT_EQ(called, l);
    EXPECT_EQ(slot(l)->state.load(), resource_system::lut_state_texture_pending);
    EXPECT_FALSE(rs.lut_ready(l));
    EXPECT_FALSE(rs.get_lut_texture(l));
    // Runs the step the worker left for this thread: it makes the texture and moves the LUT from
    // texture_pending to ready.
    services.tasks().process_main_thread_queue();
    EXPECT_TRUE(rs.lut_ready(l));
    EXPECT_TRUE(rs.get_lut_texture(l));
}

TEST_F(lut_resources, an_asynchronous_load_without_a_running_task_manager_happens_inside_the_call) {
    // With no worker to take the job, a queued load would never finish, so new_lut() has to do the
    // work itself before it returns.
    services.tasks().stop();
    lut_desc d;
    d.path = file("a.cube", cube_3d(2));
    d.async = true;
    // A plain variable is enough here, as the callback runs on this thread inside new_lut(). It is
    // given the handle before the caller has it.
    lut called;
    d.on_loaded = [&](lut l) { called = l; };
    const lut l = rs.new_lut(d);
    EXPECT_TRUE(rs.lut_ready(l));
    EXPECT_EQ(called, l);
}

TEST_F(lut_resources, the_texture_is_made_on_the_main_thread_also_without_a_running_task_manager) {
    services.tasks().stop();
    lut_desc d;
    d.size = 4;
    d.create_texture = true;
    const lut l = rs.new_lut(d);
    // No process_main_thread_queue() call comes before this: the texture has to exist as soon as
    // new_lut() returns.
    EXPECT_TRUE(rs.lut_ready(l));
    EXPECT_TRUE(rs.is_valid(rs.get_lut_texture(l)));
}

TEST_F(lut_resources, a_release_on_a_worker_frees_the_texture_on_the_main_thread) {
    lut_desc d;
    d.size = 4;
    d.create_texture = true;
    const lut l = rs.new_lut(d);
    const texture t = rs.get_lut_texture(l);
    ASSERT_TRUE(rs.is_valid(t));
    std::promise<void> released;
    // The LUT goes away at once, but the back end may be called from the main thread alone, so the
    // texture has to wait in the delete queue.
    services.tasks().enqueue("release lut", [&] {
        rs.release(l);
        released.set_value();
    });
    // Waits until the worker has finished the release; the lambda refers to locals of this test.
    released.get_future().get();
    EXPECT_EQ(rs.get_lut_desc(l), nullptr);
    // Passes a frame number far enough ahead that the waiting period of the queue is over, instead
    // of running that many frames.
    rs.process_delete_queue(current_frame_index() + resource_system::delete_queue_delay);
    EXPECT_FALSE(rs.texture_is_valid(t));
    // The null back end records calls made from other threads; an empty list shows the worker did
    // not destroy the texture itself.
    EXPECT_TRUE(null_backend::off_thread_calls().empty());
}

TEST_F(lut_resources, release_frees_the_slot_and_stale_handles_are_missing_luts) {
    lut_desc d;
    d.size = 4;
    d.create_texture = true;
    const lut l = rs.new_lut(d);
    const texture t = rs.get_lut_texture(l);
    ASSERT_TRUE(rs.is_valid(t));
    rs.release(l);
    EXPECT_FALSE(rs.is_valid(t));
    EXPECT_FALSE(rs.lut_ready(l));
    EXPECT_EQ(rs.get_lut_desc(l), nullptr);
    EXPECT_FALSE(rs.new_lut_texture(l));
    // A stale handle and the zero handle are both accepted and change nothing. The loop below
    // depends on the first release too: max_luts new tables fit just if the slot of l was given
    // back.
    rs.release(l);
    rs.release(lut{});

    // All 512 slots taken: the next new_lut gives 0.
    lut_desc nothing;
    nothing.type = lut_desc::unknown;
    for (std::uint32_t i = 0; i < resource_system::max_luts; ++i)
        ASSERT_TRUE(rs.new_lut(nothing)) << i;
    EXPECT_FALSE(rs.new_lut(nothing));

    testing::log_lines().clear();
    rs.release_all_lut();
    // The full table is still held at this point, so the number logged is max_luts; the refused
    // request added nothing.
    EXPECT_EQ(testing::count_lines("Released 512 luts"), 1u);
}

TEST_F(lut_resources, identity_images_take_the_smallest_divisor_from_the_square_root) {
    struct row {
        int size, n, width, height;
    };
    // Size 3 is raised to 4 points, giving 64 texels and an 8 by 8 image. 17 cubed is 4913 with
    // root 70.1, and its next divisor is 289, so the image is 289 by 17. 33 cubed is 35937 with
    // root 189.6, and the next divisor is 297, leaving a height of 121.
    for (const row r :
         {row{3, 4, 8, 8}, row{4, 4, 8, 8}, row{17, 17, 289, 17}, row{33, 33, 297, 121}, row{64, 64, 512, 512}}) {
        std::vector<float> out;
        int w = 0, h = 0;
        ASSERT_TRUE(rs.generate_lut_data(r.size, out, 4, w, h));
        EXPECT_EQ(w, r.width) << r.size;
        EXPECT_EQ(h, r.height) << r.size;
        const std::size_t cube = std::size_t(r.n) * r.n * r.n;
        ASSERT_EQ(out.size(), cube * 4) << r.size;
        // Texel k is entry k: the last is white.
        EXPECT_EQ(out[(cube - 1) * 4], 1.0f);
        // Entry 1 is one step along red, 1 / (n - 1): a third for 4 points. The divisor uses the
        // raised count n, not the size asked for.
        EXPECT_EQ(out[1 * 4], 1.0f / float(r.n - 1)) << r.size;
        EXPECT_EQ(out[3], 1.0f);
    }
    EXPECT_EQ(testing::count_lines("Generating LUT texture for LUT: 33, w: 297, h: 121, channels: 4"), 1u);
    std::vector<float> big(10000, 7.0f);
    int w = 0, h = 0;
    rs.generate_lut_data(2, big, 3, w, h);
    EXPECT_EQ(big.size(), 10000u) << "never shrinks";
    // A 4-point table with 3 channels takes 64 * 3 = 192 floats, so index 192 is the first one
    // past it and has to keep its 7.
    EXPECT_EQ(big[64 * 3], 7.0f);
}

TEST_F(lut_resources, each_side_refuses_the_other_sides_cache_and_parses_the_text) {
    const std::string p = file("seventeen.cube", cube_3d(17));
    const std::string cache = get_lut_cache_filename(p.c_str());
    // Both sides name the cache of a source alike, so each one can meet a file the other wrote.
    // The rest of the test is about telling the two payloads apart.
    EXPECT_EQ(cache, color::lut_cache_filename(p));

    lut_desc d;
    d.path = p;
    ASSERT_TRUE(rs.lut_ready(rs.new_lut(d)));
    // Loading wrote the cache: a 32-byte header and 4913 entries of four floats, 4913 * 16 = 78608
    // bytes.
    ASSERT_EQ(std::ifstream(cache, std::ios::binary | std::ios::ate).tellg(), 32 + 78608);
    // The colour side meets the render system's payload: parses the text, leaves the file.
    color::lut c;
    ASSERT_TRUE(c.load_slow(p, true));
    // This line shows the table was allocated and parsed from the text, not taken from the cache
    // file lying there.
    EXPECT_TRUE(testing::count_lines("Lut::load_slow: allocating lut data") == 1u);
    EXPECT_EQ(std::ifstream(cache, std::ios::binary | std::ios::ate).tellg(), 32 + 78608);

    // The render system meets the colour side's payload.
    fs::remove_all(cache);
    ASSERT_TRUE(c.load_slow(p, true));
    // The colour side stores three floats an entry, 4913 * 12 = 58956 bytes, after a header of the
    // same length.
    ASSERT_EQ(std::ifstream(cache, std::ios::binary | std::ios::ate).tellg(), 32 + 58956);
    // The same file is a miss or a 17-point table depending on the channel count the caller asks
    // for.
    EXPECT_EQ(read_lut_cache_size(cache.c_str(), p.c_str(), 4), 0u);
    EXPECT_EQ(read_lut_cache_size(cache.c_str(), p.c_str(), 3), 17u);
    const lut again = rs.new_lut(d);
    EXPECT_TRUE(rs.lut_ready(again));
    // Entry (r, g, b) = (1, 2, 3), channel 2: the blue value 3e-3 from the text.
    EXPECT_FLOAT_EQ(slot(again)->texels[((3 * 17 + 2) * 17 + 1) * 4 + 2], 0.003f);

    // A render-system cache taken on the next load, checked against the source's time.
    fs::remove_all(cache);
    ASSERT_TRUE(rs.lut_ready(rs.new_lut(d)));
    testing::log_lines().clear();
    const lut cached = rs.new_lut(d);
    EXPECT_TRUE(rs.lut_ready(cached));
    EXPECT_EQ(testing::count_lines("Lut::load_slow: cache file loaded " + cache), 1u);
    std::vector<float> out(lut_get_fieds_num(17, lut_desc::lut_3d, 4));
    // The caller has to name the stored size; 16 against a 17-point file is refused, though the
    // buffer would be large enough.
    EXPECT_FALSE(read_lut_cache(cache.c_str(), p.c_str(), 16, 4, out.data()));
    EXPECT_TRUE(read_lut_cache(cache.c_str(), p.c_str(), 17, 4, out.data()));
    // A source that no longer exists counts as modified, so its cache is turned down with the same
    // log line.
    EXPECT_EQ(read_lut_cache_size(cache.c_str(), (dir + "/gone.cube").c_str(), 4), 0u);
    EXPECT_EQ(testing::count_lines("read_lut_cache_size: cache invalidated (source modified)"), 1u);

    // A NaN in the last float refuses the cache; the table comes from the text.
    {
        // Opening for both reading and writing keeps the existing bytes, where writing alone would
        // empty the file. The block closes the stream, so the change is on disk before the next
        // load.
        std::fstream f(cache, std::ios::binary | std::ios::in | std::ios::out);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // The table has 19652 floats and the last one is an alpha. Index 19650 is the blue of the
        // last entry, at byte 32 + 19650 * 4 = 78632.
        f.seekp(32 + static_cast<std::streamoff>(out.size() - 2) * 4);
        f.write(reinterpret_cast<const char*>(&nan), 4);
    }
    testing::log_lines().clear();
    const lut refused = rs.new_lut(d);
    ASSERT_TRUE(rs.lut_ready(refused));
    EXPECT_EQ(testing::count_lines("read_lut_cache: values that are not finite, cache refused"), 1u);
    // The blue of entry (16, 16, 16), 16e-3, back from the text in the place where the cache held
    // the NaN.
    EXPECT_FLOAT_EQ(slot(refused)->texels[out.size() - 2], 0.016f);
}

} // namespace
} // namespace orvo::system
