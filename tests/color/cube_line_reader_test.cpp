// The bounded line reader under the `.cube` line readers: the lines it hands out, the offsets after
// them, and lines longer than its cap skipped without ever being held.
#include "orvo/color/cube_line_reader.h"

#include <string>
#include <vector>

#include "tests/color/lut_fixture.h"

namespace orvo::color {
namespace {

using testing::lut_test;

// What one pass over a file yields; `offsets[i]` is the reader's offset just after `lines[i]` was
// handed out.
struct read_back {
    std::vector<std::string> lines;
    std::vector<std::uint64_t> offsets;
    std::uint64_t skipped = 0;
    std::size_t held = 0;
};

read_back read_all(const std::string& path, std::size_t cap) {
    cube_line_reader in(path, "test", cap);
    read_back r;
    std::string_view line;
    while (in.next(line)) {
        // Copies the text, since a view doesn't own its bytes and the next call of `next` replaces
        // it.
        r.lines.emplace_back(line);
        r.offsets.push_back(in.offset());
    }
    r.skipped = in.skipped_lines();
    r.held = in.held_bytes();
    return r;
}

TEST_F(lut_test, line_reader_hands_out_lines_up_to_its_cap_and_skips_longer_ones_unheld) {
    using strings = std::vector<std::string>;
    const std::string cap_line(16, 'c');
    const std::string over(17, 'o');
    struct row {
        const char* name;
        std::string text;
        strings lines;
        std::vector<std::uint64_t> offsets;
        std::uint64_t skipped;
    };
    // The cap is 16. An offset counts every byte up to and including the line feed, those of
    // skipped lines too. In the row one byte over the cap, the first line takes 2 bytes, the long
    // one 17 + 1 and the last one 2, so the last offset is 22. A skipped line adds no offset of
    // its own.
    const row rows[] = {
        {"empty file", "", {}, {}, 0},
        {"lines and blank lines", "a\n\nbb\n", {"a", "", "bb"}, {2, 3, 6}, 0},
        {"no final line feed", "a\nbb", {"a", "bb"}, {2, 4}, 0},
        {"carriage returns stay", "a\r\n\r\n", {"a\r", "\r"}, {3, 5}, 0},
        {"a line of exactly the cap", cap_line + "\nz", {cap_line, "z"}, {17, 18}, 0},
        {"a line one byte over the cap", "a\n" + over + "\nz\n", {"a", "z"}, {2, 22}, 1},
        {"an overlong last line without a line feed", "a\n" + std::string(100, 'x'), {"a"}, {2}, 1},
        {"overlong lines in a row", over + "\n" + over + over + "\nz", {"z"}, {54}, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const read_back got = read_all(file("lines.txt", r.text), 16);
        EXPECT_EQ(got.lines, r.lines);
        EXPECT_EQ(got.offsets, r.offsets);
        EXPECT_EQ(got.skipped, r.skipped);
        // 17 is the cap plus one byte, the same bound as in the next test.
        EXPECT_LE(got.held, 17u);
    }
}

// What a user meets: megabytes without a line feed, behind and before ordinary lines.
TEST_F(lut_test, line_reader_holds_no_more_than_its_cap_of_a_file_without_line_feeds) {
    // The runs of 5 MiB and 3 MiB both pass the 1 MiB cap. The first has to be skipped just up to
    // its line feed for the line after it to be found; the second ends with the file, without a
    // line feed, and still counts as skipped.
    const std::string text = "LUT_3D_SIZE 2\n" + std::string(5u << 20, '7') + "\n0 0 0\n" + std::string(3u << 20, '7');
    const read_back got = read_all(file("long.cube", text), cube_line_reader::max_line_bytes);
    EXPECT_EQ(got.lines, (std::vector<std::string>{"LUT_3D_SIZE 2", "0 0 0"}));
    EXPECT_EQ(got.skipped, 2u);
    EXPECT_LE(got.held, cube_line_reader::max_line_bytes + 1);
    EXPECT_TRUE(logs.contains("test: skipping a line longer than 1048576 bytes in ")) << logs.text();
}

TEST_F(lut_test, line_reader_opens_regular_files_only) {
    // A missing path and a directory both leave the reader closed, without throwing.
    EXPECT_FALSE(cube_line_reader(folder / "missing.cube", "test").is_open());
    EXPECT_FALSE(cube_line_reader(folder.path(), "test").is_open());
    const std::string p = file("ok.cube", "0 0 0\n");
    cube_line_reader in(p, "test");
    EXPECT_TRUE(in.is_open());
    EXPECT_EQ(in.file_bytes(), 6u);
}

} // namespace
} // namespace orvo::color
