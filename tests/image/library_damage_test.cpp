// Files that would take the image library's SGI and BMP readers, or its tile reads, outside their
// buffers: refused through the program's own load with a line that says why, while the files those
// readers decode soundly still load as before.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "fixtures.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"
#include "orvo/image/image.h"
#include "orvo/image/image_library.h"

namespace orvo::image {
namespace {

using orvo::test::log_capture;
using bytes_t = std::vector<std::uint8_t>;

// Bounds are not checked: at + 1 must already lie inside b. Only the low 16 bits of v are kept, so
// a width of 65535 fits and anything larger loses its top.
void put_be16(bytes_t& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}
// Writes the upper half first, through put_be16. For 643 (0x00000283) the bytes are 00 00 02 83.
void put_be32(bytes_t& b, std::size_t at, std::uint32_t v) {
    put_be16(b, at, v >> 16);
    put_be16(b, at + 2, v & 0xffff);
}
// The bytes are widened to 32 bits before the shift because a byte of 0x80 or more shifted by 24
// as an int would reach the sign bit.
std::uint32_t be32(const bytes_t& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Sample c of pixel x in stored row r (rows are stored bottom first), as 16 bits.
std::uint16_t sgi_sample(int x, int r, int c) { return std::uint16_t((x * 23 + r * 41 + c * 67) % 256 * 257); }

// The same layout goes to sgi_file, which writes the picture, and to expect_sgi_pixels, which
// recomputes it, so no pixels need storing beside the cases. The defaults make 15 stored rows, 9
// samples wide and 5 high in 3 channels, which the offsets in the damage cases rely on.
struct sgi_layout {
    int width = 9, height = 5, channels = 3, bpc = 1;
    bool rle = true;
    // A row's runs: literal runs of up to `run` samples, then a zero count unless left out.
    int run = 127;
    // When false, only the length table says where a row ends.
    bool terminated = true;
    // Items written after a row's end, counted in its length.
    int trailing = 0;
};

// An SGI file with its rows in channel order; run-length rows follow the two tables.
bytes_t sgi_file(const sgi_layout& l) {
    // A run's count item and a sample, a byte or a big-endian word each.
    bytes_t data;
    // A count is as wide as a sample, so with 2-byte samples a literal run of nine starts with 00
    // 89 and not with a single 89.
    const auto item = [&](std::uint32_t v) {
        if (l.bpc == 2)
            data.push_back(std::uint8_t(v >> 8));
        data.push_back(std::uint8_t(v));
    };
    // For 8-bit files the upper byte is stored, and expect_sgi_pixels takes the same byte.
    // sgi_sample repeats one byte in both halves: x = 1 in row 0 of channel 0 gives 23 * 257 =
    // 0x1717, stored as 0x17.
    const auto sample = [&](std::uint16_t v) { item(l.bpc == 2 ? v : v >> 8); };
    const std::size_t rows = std::size_t(l.height) * std::size_t(l.channels);
    // Positions are counted from the start of data here. The size of the header and tables is
    // added when the table entries are written.
    std::vector<std::size_t> starts, lengths;
    // All rows of one channel come before the next channel, so row r of channel c is entry r + c *
    // height. With the default height of 5, row 4 of channel 2 is entry 14, the last.
    for (int c = 0; c < l.channels; ++c)
        for (int r = 0; r < l.height; ++r) {
            const std::size_t start = data.size();
            // The loop has no step of its own: the run length written in the body moves x on. A
            // run of 0 in the layout would therefore never end it.
            for (int x = 0; x < l.width;) {
                // The last run is shortened to what is left of the row: nine samples in runs of 2
                // become 2, 2, 2, 2 and 1. A count has seven bits, so run may be at most 127. A
                // verbatim row is written in one go without a count.
                const int n = l.rle ? std::min(l.run, l.width - x) : l.width;
                if (l.rle)
                    item(0x80u | std::uint32_t(n));
                for (int i = 0; i < n; ++i)
                    sample(sgi_sample(x + i, r, c));
                x += n;
            }
            // A zero count marks the end of a row's runs.
            if (l.rle && l.terminated)
                item(0);
            // These come after the zero count but before the length is taken, so the table
            // includes them: an 8-bit default row grows from 11 bytes to 51 with 40 of them.
            for (int i = 0; l.rle && i < l.trailing; ++i)
                item(0x55);
            starts.push_back(start);
            // A default row takes 1 count byte, 9 samples and 1 zero count, so its length is 11.
            lengths.push_back(data.size() - start);
        }
    // Two tables of four bytes a row follow the 512-byte header, the starts and then the lengths.
    // For 15 rows that is 512 + 120 = 632, where the first row's runs begin. A verbatim file has
    // no tables and its samples start at 512.
    const std::size_t head = l.rle ? 512 + rows * 8 : 512;
    // Zero-filled, so header fields not set below read as 0.
    bytes_t b(head + data.size(), 0);
    put_be16(b, 0, 474);
    b[2] = l.rle ? 1 : 0;
    b[3] = std::uint8_t(l.bpc);
    // The number of dimensions: 2 for a single channel, 3 when there are several.
    put_be16(b, 4, l.channels == 1 ? 2 : 3);
    put_be16(b, 6, std::uint32_t(l.width));
    put_be16(b, 8, std::uint32_t(l.height));
    put_be16(b, 10, std::uint32_t(l.channels));
    // The largest sample value the header states, which has to agree with the bytes a sample
    // takes.
    put_be32(b, 16, l.bpc == 1 ? 255 : 65535);
    // Table offsets count from the start of the file. In the default file entry 0 says 632 and
    // entry 1 says 643, and the matching lengths start at 512 + 60 = 572.
    for (std::size_t k = 0; l.rle && k < rows; ++k) {
        put_be32(b, 512 + k * 4, std::uint32_t(head + starts[k]));
        put_be32(b, 512 + rows * 4 + k * 4, std::uint32_t(lengths[k]));
    }
    std::copy(data.begin(), data.end(), b.begin() + std::ptrdiff_t(head));
    return b;
}

// The first row's run-length bytes of an RLE file made by sgi_file.
std::size_t first_row_at(const bytes_t& b) { return be32(b, 512); }

// A failed ASSERT leaves only this helper, not the test that called it. Four channels are expected
// whatever the file holds, so a grey or an RGB file must arrive widened. The fourth channel is not
// compared.
void expect_sgi_pixels(const image& img, const sgi_layout& l, const std::string& name) {
    ASSERT_EQ(img.get_width(), l.width) << name;
    ASSERT_EQ(img.get_height(), l.height) << name;
    ASSERT_EQ(img.channels, 4) << name;
    ASSERT_EQ(img.bits_per_channel, l.bpc * 8) << name;
    // Mismatches are counted and reported once, so a picture that is wrong throughout gives one
    // failure and not one for each sample.
    int wrong = 0;
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // The picture's top row is the last stored one: for a height of 5, y = 0 compares
                // with stored row 4. A grey file must show its single channel in all three
                // colours.
                const std::uint16_t want = sgi_sample(x, l.height - 1 - y, l.channels == 1 ? 0 : c);
                // This index counts samples, not bytes, so it serves both depths. In a picture 9
                // wide, x = 1, y = 1, c = 2 gives (9 + 1) * 4 + 2 = 42.
                const std::size_t at = (std::size_t(y) * std::size_t(l.width) + std::size_t(x)) * 4 + std::size_t(c);
                // 16-bit samples are read in the machine's own byte order, so the load must have
                // turned them from the file's big-endian words.
                const std::uint32_t got =
                    l.bpc == 1 ? img.get_pixels()[at] : reinterpret_cast<const std::uint16_t*>(img.get_pixels())[at];
                wrong += got != (l.bpc == 1 ? want >> 8 : want);
            }
    EXPECT_EQ(wrong, 0) << name;
}

// The counterpart of the refusal test below: unusual but decodable layouts must come through with
// exact pixels and without a line about damage. Files made by sgi_file come first, then a pair
// written by an independent tool, so that a mistake shared by sgi_file and its checker would not
// go unnoticed.
TEST(LibraryDamage, SgiFilesTheReaderDecodesSoundlyLoadWithTheirPixels) {
    // Starts from the default layout and applies one change, so a case names only what sets it
    // apart.
    const auto layout = [](const std::function<void(sgi_layout&)>& change) {
        sgi_layout l;
        change(l);
        return l;
    };
    struct Case {
        const char* name;
        sgi_layout layout;
        bool incomplete = false;
    };
    const Case cases[] = {
        {"rle rgb 8-bit", layout([](sgi_layout&) {})},
        {"rle rgb 16-bit", layout([](sgi_layout& l) { l.bpc = 2; })},
        {"rle grey", layout([](sgi_layout& l) { l.channels = 1; })},
        {"rle rgba in short runs", layout([](sgi_layout& l) { l.channels = 4, l.run = 2; })},
        {"rle rows without their zero count", layout([](sgi_layout& l) { l.terminated = false; })},
        // Longer than any row of nine samples can be: the library notes the bytes past the end.
        {"rle rows with bytes after their end", layout([](sgi_layout& l) { l.trailing = 40; }), true},
        {"rle 16-bit wide rows", layout([](sgi_layout& l) { l.bpc = 2, l.width = 700, l.height = 3; })},
        {"verbatim 8-bit", layout([](sgi_layout& l) { l.rle = false; })},
        {"verbatim 16-bit", layout([](sgi_layout& l) { l.rle = false, l.bpc = 2; })},
    };
    // The position of the case in the table gives its file name, so names with spaces never reach
    // the file system and no two cases share a file.
    for (const Case& c : cases) {
        const std::string path = test::fixture(std::string("sound_") + std::to_string(&c - cases) + ".sgi");
        test::write_bytes(path, sgi_file(c.layout));
        // Set up before the load so that the load's own lines are in it.
        log_capture log;
        image img;
        // ASSERT and not EXPECT: without a loaded image the pixel checks below would have nothing
        // to read. It ends the whole test, so later cases do not run.
        ASSERT_TRUE(img.load(path)) << c.name << "\n" << log.text();
        EXPECT_EQ(img.incomplete, c.incomplete) << c.name << "\n" << log.text();
        // The refusals of damaged SGI files contain this word, so it must be absent even where the
        // picture is marked incomplete.
        EXPECT_FALSE(log.contains("damaged")) << c.name << "\n" << log.text();
        expect_sgi_pixels(img, c.layout, c.name);
    }
    // A run-length file of the image tools loads as its verbatim twin.
    ASSERT_TRUE(test::run("convert " + test::fixture("ref.ppm") + " -compress RLE " + test::fixture("tool_rle.sgi")));
    ASSERT_TRUE(test::run("convert " + test::fixture("ref.ppm") + " -compress None " + test::fixture("tool.sgi")));
    image rle, verbatim;
    ASSERT_TRUE(rle.load(test::fixture("tool_rle.sgi")));
    ASSERT_TRUE(verbatim.load(test::fixture("tool.sgi")));
    ASSERT_EQ(rle.get_width(), verbatim.get_width());
    // The first factor is widened so that the product is formed in std::size_t. Dividing bits by 8
    // comes last and is exact for samples of whole bytes.
    const std::size_t bytes = std::size_t(rle.get_width()) * rle.get_height() * rle.channels * rle.bits_per_channel / 8;
    EXPECT_EQ(std::memcmp(rle.get_pixels(), verbatim.get_pixels(), bytes), 0);
}

// Each case takes a file that sgi_file makes and spoils one thing in its header, tables, runs or
// length. The load must fail, the log must give the reason with the row and channel it concerns,
// and the image must hold no pixels.
TEST(LibraryDamage, SgiFilesThatWouldTakeTheReaderOutsideItsBuffersAreRefused) {
    const sgi_layout plain;
    const bytes_t rle = sgi_file(plain);
    // Takes the file by value, so the shared rle bytes stay intact from one case to the next.
    const auto changed = [](bytes_t b, const std::function<void(bytes_t&)>& change) {
        change(b);
        return b;
    };
    struct Case {
        const char* name;
        bytes_t file;
        const char* reason;
    };
    // Offsets into the tables follow the 15 rows of the default layout: the start of entry k lies
    // at 512 + 4k and its length at 512 + 15 * 4 + 4k. So 512 + 14 * 4 is the start of row 4 of
    // channel 2, and 512 + 15 * 4 + 2 * 4 is the length of row 2 of channel 0. A length of 5 cuts
    // row 0 inside its literal run, which needs 10 bytes.
    const Case cases[] = {
        {"verbatim rows of 0-byte samples", changed(sgi_file({.rle = false}), [](bytes_t& b) { b[3] = 0; }),
         "it states 0 bytes a sample"},
        {"run-length rows of 0-byte samples", changed(rle, [](bytes_t& b) { b[3] = 0; }), "it states 0 bytes a sample"},
        {"3-byte samples", changed(rle, [](bytes_t& b) { b[3] = 3; }), "it states 3 bytes a sample"},
        {"a literal run past the width", changed(rle, [](bytes_t& b) { b[first_row_at(b)] = 0x80 | 100; }),
         "the runs of row 0 of channel 0 do not fit its width of 9 samples"},
        {"a repeat run past the width",
         changed(rle,
                 [](bytes_t& b) {
                     // Entry 1 of the start table, row 1 of channel 0. A count without its high
                     // bit is a repeat run, so 0x7f asks for 127 copies in a row of 9, while 0x80
                     // | 100 in the case before asks for 100 literal samples.
                     const std::size_t at = be32(b, 512 + 4);
                     b[at] = 0x7f;
                 }),
         "the runs of row 1 of channel 0 do not fit its width of 9 samples"},
        {"a literal run past the row's bytes", changed(rle, [](bytes_t& b) { put_be32(b, 512 + 15 * 4, 5); }),
         "the runs of row 0 of channel 0 run past their own 5 bytes"},
        {"a row of no bytes", changed(rle, [](bytes_t& b) { put_be32(b, 512 + 15 * 4 + 2 * 4, 0); }),
         "the runs of row 2 of channel 0 hold no run"},
        {"a row beyond the file's end",
         changed(rle, [](bytes_t& b) { put_be32(b, 512 + 14 * 4, std::uint32_t(b.size() - 3)); }),
         "the runs of row 4 of channel 2 lie beyond the file's end"},
        {"a row length beyond the file's end", changed(rle, [](bytes_t& b) { put_be32(b, 512 + 15 * 4, 0x7fffffff); }),
         "the runs of row 0 of channel 0 lie beyond the file's end"},
        {"tables beyond the file's end", changed(rle, [](bytes_t& b) { put_be16(b, 10, 60000); }),
         "its run-length tables lie beyond the file's end"},
        {"one row but no table entry",
         changed(rle,
                 [](bytes_t& b) {
                     // With one dimension the file is a single row whatever its height field says,
                     // and a height of 0 leaves the tables without an entry for that row.
                     put_be16(b, 4, 1);
                     put_be16(b, 8, 0);
                 }),
         "its run-length tables hold fewer rows than it states"},
        {"a header cut short", bytes_t(rle.begin(), rle.begin() + 300), "its header is cut short"},
    };
    for (const Case& c : cases) {
        const std::string path = test::fixture(std::string("damaged_") + std::to_string(&c - cases) + ".sgi");
        test::write_bytes(path, c.file);
        log_capture log;
        image img;
        EXPECT_FALSE(img.load(path)) << c.name;
        // The whole line is matched, path included, so a refusal for another reason does not pass.
        EXPECT_TRUE(log.contains("load_oiio: damaged SGI file (" + path + "): " + c.reason)) << c.name << "\n"
                                                                                             << log.text();
        // A refused load must not leave a half-filled picture behind.
        EXPECT_EQ(img.get_pixels(), nullptr) << c.name;
    }
}

// A run-length SGI of one byte a sample, `width` x `height` x `channels`, whose tables all name
// rows within one row of `width` repeat runs of one sample: row k starts `shift` x k bytes in.
bytes_t sgi_rows_sharing_one(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint32_t shift) {
    // One table entry for each row of each channel. At 65535 x 65535 x 4 the tables alone take
    // about 2 MB, while the row they share takes 131072 bytes.
    const std::size_t entries = std::size_t(height) * channels;
    const std::size_t head = 512 + entries * 8;
    // Two bytes for each of the width's runs, then two zeros that end the row.
    bytes_t b(head + 2 * std::size_t(width) + 2, 0);
    put_be16(b, 0, 474);
    b[2] = 1;
    b[3] = 1;
    put_be16(b, 4, channels == 1 ? 2 : 3);
    put_be16(b, 6, width);
    put_be16(b, 8, height);
    put_be16(b, 10, channels);
    put_be32(b, 16, 255);
    // A count of 1 without the high bit repeats the next byte once, so every sample costs two
    // bytes, the longest form a row can take without empty runs.
    for (std::size_t x = 0; x < width; ++x) {
        b[head + 2 * x] = 1;
        b[head + 2 * x + 1] = 0x40;
    }
    const std::size_t row_bytes = b.size() - head;
    for (std::size_t k = 0; k < entries; ++k) {
        // Capped so that the last two zero bytes remain, and rounded down to even so that a row
        // starts on a count and not on a sample. With width 9 a row has 20 bytes: at shift 2,
        // entry 3 skips 6, and entry 14 would skip 28 but stops at 18.
        const std::size_t skip = std::min(shift * k, row_bytes - 2) / 2 * 2;
        put_be32(b, 512 + k * 4, std::uint32_t(head + skip));
        // Start and length together reach the end of the file for every entry, so no row runs past
        // it and only the overlap is unusual.
        put_be32(b, 512 + entries * 4 + k * 4, std::uint32_t(row_bytes - skip));
    }
    return b;
}

// Small files whose tables promise far more row data than they hold. The load must settle them
// without reading the shared bytes once for every entry; the small overlapping file shows that
// overlap alone is no ground for refusal.
TEST(LibraryDamage, SgiTablesNamingOneRowAgainAndAgainAreReadAFewMegabytesAtMost) {
    struct Case {
        const char* name;
        bytes_t file;
        bool loads;
        const char* line;
    };
    // At 65535 x 1024 with shift 2 the lengths add up to 133170176 bytes in a file of 139776, far
    // over four times its length. At 9 x 5 x 3 they add up to 120 bytes in a file of 652, so that
    // file loads.
    const Case cases[] = {
        {"65535 x 65535 x 4, every table naming one row", sgi_rows_sharing_one(65535, 65535, 4, 0), false,
         "its size of 65535x65535 with 4 channels lies outside the pixel budget"},
        {"65535 x 1024, every table naming one row but the last, beyond the file's end",
         [] {
             bytes_t b = sgi_rows_sharing_one(65535, 1024, 1, 0);
             // Only the last entry is bad, so the reader has to get through the 1023 before it,
             // which all name the same row, without reading that row anew each time.
             put_be32(b, 512 + 1023 * 4, std::uint32_t(b.size()));
             return b;
         }(),
         false, "the runs of row 1023 of channel 0 lie beyond the file's end"},
        {"65535 x 1024, rows overlapping one another", sgi_rows_sharing_one(65535, 1024, 1, 2), false,
         "its run-length rows overlap to more than four times the file's length"},
        {"9 x 5 x 3, rows overlapping one another", sgi_rows_sharing_one(9, 5, 3, 2), true, nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = test::fixture(std::string("shared_rows_") + std::to_string(&c - cases) + ".sgi");
        test::write_bytes(path, c.file);
        log_capture log;
        image img;
        // The counter covers the whole process, so the load's share is the difference between two
        // readings taken right around it.
        const std::uint64_t before = orvo::test::bytes_read_by_process();
        EXPECT_EQ(img.load(path), c.loads) << c.name << "\n" << log.text();
        const std::uint64_t read = orvo::test::bytes_read_by_process() - before;
        // The allowance grows with the file and has a fixed 4 MiB on top. For the file of 139776
        // bytes that is about 5 MB, where reading every row separately would take about 134 MB.
        EXPECT_LT(read, 6 * c.file.size() + (std::uint64_t(4) << 20)) << c.name;
        if (c.line) {
            EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.text();
        }
    }
}

// The 512-byte header of a run-length SGI of 8-bit samples, `w` x `h` with `channels` channels.
std::string sgi_head(std::uint32_t w, std::uint32_t h, std::uint32_t channels) {
    // Only the header is made. In the sparse files that use it, the tables that should follow are
    // read from the hole, as zeros.
    bytes_t b(512, 0);
    put_be16(b, 0, 474);
    b[2] = 1;
    b[3] = 1;
    put_be16(b, 4, 3);
    put_be16(b, 6, w);
    put_be16(b, 8, h);
    put_be16(b, 10, channels);
    put_be32(b, 16, 255);
    return std::string(b.begin(), b.end());
}

// The header and colour table of a `w` x `h` BMP of 8-bit runs, the runs themselves left to follow.
std::string rle8_bmp_head(std::uint32_t w = 16, std::uint32_t h = 8) {
    // A 14-byte file header, a 40-byte info header and 256 colours of four bytes. The colours stay
    // zero, so every index is black.
    bytes_t b(54 + 1024, 0);
    const auto le = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    // Where the runs start: 54 + 1024 = 1078, directly behind the colour table.
    le(10, std::uint32_t(b.size()));
    le(14, 40);
    le(18, w);
    le(22, h);
    // Two 16-bit fields written as one: the low half is 1 plane, the high half 8 bits a pixel.
    le(26, 1 | 8 << 16);
    // Compression 1 is run-length coding of 8-bit indices. A pair of zero bytes in it is an end of
    // line, which is what the zeros of a sparse file become.
    le(30, 1);
    return std::string(b.begin(), b.end());
}

// A 16 x 16 PNG's signature and header, then a chunk of `type` stating `length` bytes.
std::string png_head_with_chunk(const char* type, std::uint32_t length) {
    bytes_t b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Grows the file by four bytes and fills them, so the fields are appended in file order.
    const auto be = [&](std::uint32_t v) {
        b.resize(b.size() + 4);
        put_be32(b, b.size() - 4, v);
    };
    be(13);
    b.insert(b.end(), {'I', 'H', 'D', 'R'});
    be(16);
    be(16);
    b.insert(b.end(), {8, 2, 0, 0, 0});
    // The checksum covers the chunk's type and its 13 data bytes but not its length: 17 bytes from
    // offset 12, behind the 8-byte signature and the 4-byte length.
    be(std::uint32_t(crc32(0, b.data() + 12, 17)));
    // The chunk starts at offset 33 and its data at 41, but neither data nor checksum is written.
    // For a stated 2147483632 bytes the next chunk would start at 41 + 2147483632 + 4 =
    // 2147483677, the offset one of the cases expects in the log.
    be(length);
    b.insert(b.end(), type, type + 4);
    return std::string(b.begin(), b.end());
}

// A 16 x 16 RGB PSD's header, then its colour mode section's length.
std::string psd_head(std::uint32_t colour_mode_length) {
    // The 26-byte header and the four bytes of the length that follows it. Nothing of the section
    // itself is written.
    bytes_t b(26 + 4, 0);
    std::memcpy(b.data(), "8BPS", 4);
    put_be16(b, 4, 1);
    put_be16(b, 12, 3);
    // Height comes before width in this header; with both at 16 the order does not show.
    put_be32(b, 14, 16);
    put_be32(b, 18, 16);
    put_be16(b, 22, 8);
    put_be16(b, 24, 3);
    put_be32(b, 26, colour_mode_length);
    return std::string(b.begin(), b.end());
}

// Each file is a short head at the front of a hole of 1 or 5 GiB, so a reader that trusts a stated
// size, or searches on through zeros, shows up as bytes read or memory taken. Both are measured
// around the load, for the files that load as well as for those refused.
TEST(LibraryDamage, HeadersOverLargeSparseFilesAreJudgedAfterReadingAFewMegabytes) {
    const std::string folder = test::fixture("sparse");
    ASSERT_TRUE(test::run("mkdir -p '" + folder + "'"));
    struct Case {
        const char* name;
        const char* file;
        off_t size;
        std::string head;
        bool loads;
        std::string line; // with the file's path for {}
        // The size the image must report for a refused file. It stays 0 where the refusal is about
        // something else, and where the file loads.
        std::uint64_t refused_w = 0, refused_h = 0;
        std::uint64_t picture = 0; // bytes of the picture it loads
    };
    const off_t gib = off_t(1) << 30;
    // Rows of ends of line at the pixel budget, 16384 x 8192: its file's zeros are ends of line too.
    const std::uint64_t budget_w = 16384, budget_h = k_max_decoded_pixels / budget_w;
    // Several cases are sized so that the file's length alone would not give them away. The tables
    // of 65535 rows of 2047 channels take 1073201160 bytes and would fit in 1 GiB, and those of
    // 8192 channels fit in 5 GiB. The PF raster needs 16384 * 8192 * 12 = 1610612736 bytes and
    // does not fit.
    const Case cases[] = {
        {"run-length SGI 1 x 65535 with 2047 channels", "c2047.sgi", gib, sgi_head(1, 65535, 2047), false,
         "load_oiio: damaged SGI file ({}): its run-length tables of 65535 rows of 2047 channels lie outside the "
         "pixel budget"},
        {"run-length SGI 1 x 65535 with 8192 channels", "c8192.sgi", 5 * gib, sgi_head(1, 65535, 8192), false,
         "load_oiio: damaged SGI file ({}): its run-length tables of 65535 rows of 8192 channels lie outside the "
         "pixel budget"},
        {"run-length SGI 1 x 65535 with 64 channels, tables of zeros", "c64.sgi", gib, sgi_head(1, 65535, 64), false,
         "load_oiio: damaged SGI file ({}): the runs of row 0 of channel 0 hold no run"},
        {"PPM header of 16000 x 16000", "big.ppm", gib, "P6\n16000 16000\n255\n", false,
         "load: {} refused: PNM header states 16000x16000, outside 65535 a side or the pixel budget", 16000, 16000},
        {"ASCII PGM header of 70000 x 2, with a comment", "wide.pgm", gib, "P2\n# made by hand\n70000 2 255\n", false,
         "load: {} refused: PNM header states 70000x2, outside 65535 a side or the pixel budget", 70000, 2},
        {"PBM header of 40000 x 40000", "big.pbm", gib, "P4 40000 40000\n", false,
         "load: {} refused: PNM header states 40000x40000, outside 65535 a side or the pixel budget", 40000, 40000},
        {"PAM header of 20000 x 20000", "big.pam", gib,
         "P7\nWIDTH 20000\nHEIGHT 20000\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", false,
         "load: {} refused: PNM header states 20000x20000, outside 65535 a side or the pixel budget", 20000, 20000},
        {"PPM magic then zeros", "zeros.ppm", gib, "P6\n", false,
         "load: {} refused: PNM header without its width and height"},
        {"run-length BMP of 16 x 8, its runs all ends of line", "lines.bmp", gib, rle8_bmp_head(), true, ""},
        {"run-length BMP at the pixel budget, its runs all ends of line", "budget.bmp", gib,
         rle8_bmp_head(std::uint32_t(budget_w), std::uint32_t(budget_h)), true, "", 0, 0, budget_w * budget_h * 3},
        {"PPM whose comment never ends", "comment.ppm", 5 * gib, "P6\n#", false,
         "load: {} refused: PNM header does not end within its first 1048576 bytes"},
        {"PPM whose size follows 5000 spaces", "spaces.ppm", gib, "P6" + std::string(5000, ' ') + "16000 16000 255\n",
         false, "load: {} refused: PNM header states 16000x16000, outside 65535 a side or the pixel budget", 16000,
         16000},
        {"PPM of 16 x 16 after 2000 comment lines, then zeros", "comments.ppm", gib,
         [] {
             // 2000 comment lines of 9 bytes put the size about 18000 bytes into the file, so a
             // header reader that looks only at a small first block would not find it.
             std::string h = "P6\n";
             for (int i = 0; i < 2000; ++i)
                 h += "# a line\n";
             return h + "16 16 255\n";
         }(),
         true, "", 0, 0, 16 * 16 * 4},
        {"PAM of depth 65535", "deep.pam", gib, "P7\nWIDTH 64\nHEIGHT 64\nDEPTH 65535\nMAXVAL 255\nENDHDR\n", false,
         "load: {} refused: PAM header states a depth of 65535"},
        {"PF at the pixel budget", "budget.pfm", gib, "PF\n16384 8192\n-1.0\n", false,
         "load: {} refused: PNM raster of 1610612736 bytes runs past the file's end (1073741824 bytes)"},
        {"ASCII PGM of 4096 x 4096 over zeros", "zeros.pgm", gib, "P2\n4096 4096\n255\n", false,
         "load: {} refused: PNM plain raster holds bytes that are neither digits nor white space"},
        {"PNG whose text chunk states 2^31 - 16 bytes", "text.png", gib, png_head_with_chunk("tEXt", 0x7FFFFFF0u),
         false, "load: {} refused: PNG tEXt chunk of 2147483632 bytes runs past the file's end (1073741824 bytes)"},
        {"PNG whose text chunk of 2^31 - 16 bytes, within the file, holds zeros", "text_zeros.png", 5 * gib,
         png_head_with_chunk("tEXt", 0x7FFFFFF0u), false,
         "load: {} refused: PNG chunk at offset 2147483677 has no type of four letters"},
        {"PSD whose colour mode section states 2^31 - 1 bytes", "mode.psd", gib, psd_head(0x7FFFFFFFu), false,
         "load: {} refused: PSD colour mode section of 2147483647 bytes runs past the file's end (1073741824 bytes)"},
    };
    // The image library is loaded, and its first allocations made, before anything is measured.
    const std::string warm_up = folder + "/warm_up.pgm";
    // A 1 x 1 grey picture with a largest value of 9 and a single sample of 4.
    test::write_bytes(warm_up, {'P', '5', ' ', '1', ' ', '1', ' ', '9', ' ', 4});
    ASSERT_TRUE(image().load(warm_up));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.file;
        ASSERT_TRUE(orvo::test::make_sparse_file(path, c.size, c.head));
        log_capture log;
        image img;
        // The peak is set back before each load; otherwise the largest picture loaded so far would
        // count against every later case.
        orvo::test::reset_process_peak();
        const std::uint64_t resident = orvo::test::process_status_bytes("VmRSS:");
        const std::uint64_t before = orvo::test::bytes_read_by_process();
        EXPECT_EQ(img.load(path), c.loads) << log.text();
        const std::uint64_t read = orvo::test::bytes_read_by_process() - before;
        const std::uint64_t peak = orvo::test::process_status_bytes("VmHWM:");
        ::unlink(path.c_str());
        EXPECT_LT(read, std::uint64_t(4) << 20) << "the load read " << read << " bytes";
        // Memory is judged against what was resident before the load, plus the picture where one
        // is expected, plus 64 MiB. The picture at the pixel budget alone takes 16384 * 8192 * 3
        // bytes, 384 MiB.
        EXPECT_LT(peak, resident + c.picture + (std::uint64_t(64) << 20))
            << "the load took " << (peak - resident) << " bytes beside its picture of " << c.picture;
        // Holds for the refused files too: a refusal is not a partly read picture.
        EXPECT_FALSE(img.incomplete) << log.text();
        if (!c.line.empty()) {
            std::string line = c.line;
            // Every line that is not empty must contain {}. Without it find gives npos and replace
            // throws.
            line.replace(line.find("{}"), 2, path);
            EXPECT_TRUE(log.contains(line)) << log.text();
        }
        EXPECT_EQ(img.refused_width, c.refused_w);
        EXPECT_EQ(img.refused_height, c.refused_h);
    }
}

TEST(LibraryDamage, SoundPnmFilesOfEveryKindLoadThroughTheLibraryAsBefore) {
    using namespace std::string_literals;
    // Width, height and the first sample are enough to show that the header was read to the right
    // byte: one byte off, and a different sample comes first.
    struct Case {
        const char* name;
        // A std::string and not a char pointer, since several rasters contain zero bytes. Those
        // literals carry the s suffix, which keeps their full length.
        std::string bytes;
        int width, height;
        std::uint8_t first; // the first sample as it arrives
    };
    // In a PBM a 1 bit is black, so the ASCII file starting with 1 gives 0 and the binary one
    // starting with 0x55, whose top bit is 0, gives 255. The bytes 00 00 80 3f are 1.0 in
    // little-endian order, which the negative scale announces, and give 255.
    const Case cases[] = {
        {"ASCII PBM", "P1\n3 2\n1 0 1\n0 1 0\n", 3, 2, 0},
        {"binary PBM", "P4\n8 2\n\x55\xAA"s, 8, 2, 255},
        {"ASCII PGM", "P2 2 1 255 7 9\n", 2, 1, 7},
        {"binary PGM, 16 bits", "P5\n2 1\n65535\n\x12\x34\x56\x78"s, 2, 1, 0x12},
        {"ASCII PPM", "P3\n1 2\n255\n1 2 3\n4 5 6\n", 1, 2, 1},
        {"binary PPM with comments", "P6 #a\n2#b\n 1 # c\n255\n\x01\x02\x03\x04\x05\x06"s, 2, 1, 1},
        {"ASCII PGM with comments in its header and raster, CRLF lines",
         "P2\r\n# by hand\r\n2 1\r\n255\r\n# row\r\n7 9\r\n", 2, 1, 7},
        {"PF with comments",
         "PF\n# by hand\n2 1\n-1.0\n\x00\x00\x80\x3f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"s,
         2, 1, 255},
        {"Pf", "Pf 1 1 -1.0\n\x00\x00\x80\x3f"s, 1, 1, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::fixture(std::string("sound_") + std::to_string(&c - cases) + ".pnm");
        test::write_bytes(path, bytes_t(c.bytes.begin(), c.bytes.end()));
        log_capture log;
        image img;
        ASSERT_TRUE(img.load(path)) << log.text();
        // Shows that the library read the file and that no built-in reader stepped in.
        EXPECT_EQ(img.format, ImageFileFormat::oiio);
        EXPECT_EQ(img.get_width(), c.width);
        EXPECT_EQ(img.get_height(), c.height);
        // Brings the first sample to 8 bits whatever depth the picture arrived in: a float is
        // scaled by 255, a 16-bit sample gives its upper byte (0x1234 becomes 0x12), and an 8-bit
        // one is taken as it is.
        const std::uint8_t first = img.bits_per_channel == 32
                                       ? std::uint8_t(reinterpret_cast<const float*>(img.get_pixels())[0] * 255)
                                   : img.bits_per_channel == 16
                                       ? std::uint8_t(reinterpret_cast<const std::uint16_t*>(img.get_pixels())[0] >> 8)
                                       : img.get_pixels()[0];
        EXPECT_EQ(first, c.first);
        EXPECT_FALSE(log.contains("refused")) << log.text();
    }
}

// An ICC profile of about 1 MB: PIL's sRGB profile with a private tag of noise, so that it does not
// compress, written to `path`.
const char* const k_big_icc_script = R"(
import random, struct, sys
from PIL import ImageCms
b = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
count = struct.unpack('>I', b[128:132])[0]
end = 132 + 12 * count
entries = [struct.unpack('>4sII', b[132 + 12 * i:144 + 12 * i]) for i in range(count)]
entries = [(s, o + 12, n) for s, o, n in entries]
body = b[end:] + b'\0' * (-len(b[end:]) % 4)
data = b'zzzz\0\0\0\0' + random.Random(1).randbytes(1000000)
entries.append((b'zzzz', end + 12 + len(body), len(data)))
p = b[:128] + struct.pack('>I', count + 1) + b''.join(struct.pack('>4sII', *e) for e in entries) + body + data
open(sys.argv[1], 'wb').write(struct.pack('>I', len(p)) + p[4:])
)";

// The PNG and PSD files the tools write with large metadata before their pixels pass the checks of
// their chunks and sections.
TEST(LibraryDamage, PngAndPsdFilesTheToolsWriteWithLargeMetadataLoadThroughTheLibrary) {
    const std::string base = test::fixture("meta_base.png"), icc = test::fixture("meta_big.icc"),
                      script = test::fixture("meta_icc.py"), text = test::fixture("meta_text.txt");
    test::write_bytes(script, bytes_t(k_big_icc_script, k_big_icc_script + std::strlen(k_big_icc_script)));
    std::string words;
    // The loop runs until the text is long enough, with i only numbering the lines, so the text is
    // at least 100000 bytes and ends with a whole line.
    for (int i = 0; words.size() < 100000; ++i)
        words += "line " + std::to_string(i) + " of a long description\n";
    test::write_bytes(text, bytes_t(words.begin(), words.end()));
    // Everything the cases share is made here, the base picture and the profile, so a missing tool
    // ends the test before the first case.
    ASSERT_TRUE(test::run("convert -size 64x48 gradient:red-blue '" + base + "' && /usr/bin/python3 '" + script +
                          "' '" + icc + "'"));
    struct Case {
        const char* name;
        std::string command; // {src}, {icc}, {text} and {out}
        const char* file;
    };
    const Case cases[] = {
        {"ImageMagick PNG with a 1 MB profile", "convert {src} -profile {icc} {out}", "im_icc.png"},
        {"ImageMagick PNG with a 100 KB comment", "convert {src} -set comment \"$(cat {text})\" {out}",
         "im_comment.png"},
        {"PIL PNG with 1 MB text, compressed text, international text and profile",
         "/usr/bin/python3 -c \"from PIL import Image, PngImagePlugin as P; import random; "
         "t = random.Random(2).randbytes(1000000).hex(); i = P.PngInfo(); i.add_text('Plain', t); "
         "i.add_text('Packed', t, zip=True); i.add_itxt('World', t, zip=True); "
         "Image.open('{src}').save('{out}', pnginfo=i, icc_profile=open('{icc}', 'rb').read())\"",
         "pil_meta.png"},
        {"oiiotool PNG with a 100 KB description",
         "oiiotool {src} --attrib ImageDescription \"$(cat {text})\" -o {out}", "oiio_meta.png"},
        {"ImageMagick PSD with a 1 MB profile among its resources", "convert {src} -profile {icc} -compress RLE {out}",
         "im_icc.psd"},
        {"ImageMagick PSD", "convert {src} -compress RLE {out}", "im.psd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::fixture(c.file);
        std::string command = c.command;
        // Fills in the placeholders one kind at a time, searching again until none is left. A
        // value that contained its own placeholder would keep the inner loop going for ever. The
        // first pair is written with its type so that the shorter ones after it are converted to
        // it.
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"{src}", base}, {"{icc}", icc}, {"{text}", text}, {"{out}", path}})
            for (std::size_t at; (at = command.find(key)) != std::string::npos;)
                command.replace(at, key.size(), value);
        ASSERT_TRUE(test::run(command));
        log_capture log;
        image img;
        ASSERT_TRUE(img.load(path)) << log.text();
        EXPECT_EQ(img.format, ImageFileFormat::oiio);
        // The size of the base picture, which no command changes, so the metadata was passed over
        // and the picture behind it was found.
        EXPECT_EQ(img.get_width(), 64);
        EXPECT_EQ(img.get_height(), 48);
        EXPECT_FALSE(log.contains("refused")) << log.text();
    }
}

// A BMP of 9 x 5 pixels: `bits` a pixel, `compression`, a colour table of `colours` entries, and
// `data` as its pixel bytes.
bytes_t bmp_file(std::uint16_t bits, std::uint32_t compression, std::uint32_t colours, const bytes_t& data) {
    bytes_t b(54 + colours * 4 + data.size(), 0);
    // Writes n bytes, lowest first. The width of the field matters: planes and bits a pixel are
    // two bytes each, side by side.
    const auto le = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    le(2, std::uint32_t(b.size()), 4);
    // The pixel data follow the colour table directly: 54 + 16 * 4 = 118 for a 4-bit file, 54
    // where there are no colours.
    le(10, std::uint32_t(54 + colours * 4), 4);
    le(14, 40, 4);
    le(18, 9, 4);
    le(22, 5, 4);
    le(26, 1, 2);
    le(28, bits, 2);
    le(30, compression, 4);
    le(34, std::uint32_t(data.size()), 4);
    le(46, colours, 4);
    // Gives the entries different colours. Entry 1 is stored as 30 20 10 00, in the order blue,
    // green, red and an unused byte.
    for (std::uint32_t i = 0; i < colours; ++i)
        le(54 + i * 4, i * 0x00102030u, 4);
    std::copy(data.begin(), data.end(), b.end() - std::ptrdiff_t(data.size()));
    return b;
}

// Goes two ways with each file: through the program's own load, which must not hand run-length
// data to the library, and straight into the library step, which must turn the same data down by
// itself. Either barrier is thus tested without the help of the other.
TEST(LibraryDamage, RunLengthBmpsNeverReachTheLibraryAndItsOwnStepRefusesThem) {
    // The bytes 0 to 255: read as 4-bit runs over 24-bit pixels, they took the library's reader
    // outside its buffers.
    bytes_t runs(256);
    for (std::size_t i = 0; i < runs.size(); ++i)
        runs[i] = std::uint8_t(i);
    struct Case {
        const char* name;
        bytes_t file;
        const char* reason; // the library step's refusal; null: the library reads it
        bool loads;         // through the program's load
    };
    // The sound 8-bit runs are nine pixels of index 1, an end of line, nine of index 2, an end of
    // line and the end of the picture. In the 4-bit runs, 9 and 0x12 give nine pixels that
    // alternate between indices 1 and 2. The uncompressed rows take 27 bytes padded to 28, so five
    // of them make 140.
    const Case cases[] = {
        {"4-bit runs over 24-bit pixels", bmp_file(24, 2, 0, runs),
         "it names run-length compression of 4-bit indices for 24-bit pixels", false},
        {"8-bit runs over 32-bit pixels", bmp_file(32, 1, 0, runs),
         "it names run-length compression of 8-bit indices for 32-bit pixels", false},
        {"8-bit runs over 4-bit pixels", bmp_file(4, 1, 16, runs),
         "it names run-length compression of 8-bit indices for 4-bit pixels", false},
        {"8-bit runs over 8-bit pixels", bmp_file(8, 1, 256, {9, 1, 0, 0, 9, 2, 0, 0, 0, 1}),
         "run-length data of 8-bit indices", true},
        {"4-bit runs over 4-bit pixels", bmp_file(4, 2, 16, {9, 0x12, 0, 0, 0, 1}), "run-length data of 4-bit indices",
         true},
        {"uncompressed 24-bit pixels", bmp_file(24, 0, 0, bytes_t(140, 0x40)), nullptr, true},
    };
    for (const Case& c : cases) {
        const std::string path = test::fixture(std::string("runs_") + std::to_string(&c - cases) + ".bmp");
        test::write_bytes(path, c.file);
        {
            // This capture and image end with the block, so the lines of the first load are not
            // mistaken for those of the direct call below.
            log_capture log;
            image img;
            EXPECT_EQ(img.load(path), c.loads) << c.name << "\n" << log.text();
            // A file without a reason must leave a load_oiio line in the log. One with a reason
            // must leave none, which shows that the library step was not even tried.
            EXPECT_EQ(log.contains("load_oiio"), c.reason == nullptr) << c.name << "\n" << log.text();
            if (c.loads) {
                EXPECT_EQ(img.format, c.reason ? ImageFileFormat::bmp : ImageFileFormat::oiio) << c.name;
            }
        }
        log_capture log;
        image img;
        // Passes over the program's choice of reader, so the refusal has to come from this
        // function.
        EXPECT_EQ(load_through_image_library(img, path, "bmp"), c.reason == nullptr) << c.name << "\n" << log.text();
        // A sound file is said to be the built-in reader's, not damaged.
        if (c.reason && c.loads) {
            EXPECT_TRUE(log.contains("load_oiio: BMP file (" + path + ") left to the built-in reader: " + c.reason))
                << c.name << "\n"
                << log.text();
            EXPECT_FALSE(log.contains("damaged")) << c.name << "\n" << log.text();
        } else if (c.reason) {
            EXPECT_TRUE(log.contains("load_oiio: damaged BMP file (" + path + "): " + c.reason)) << c.name << "\n"
                                                                                                 << log.text();
        }
    }
}

// The header is altered while the pixel data stay those of a 9 x 5 picture, so the stated size is
// the only thing that differs between the cases.
TEST(LibraryDamage, ABmpStatingAWidthTheLibraryWouldAllocateAtOpenIsRefusedBeforeIt) {
    struct Case {
        const char* name;
        std::uint32_t width, height;
        bool refused;
    };
    // The limits are met one at a time: 70000 x 1 has few pixels but too long a side, while 65535
    // x 4096 keeps to the side limit and has 268431360 pixels, about twice the budget of 16384 x
    // 8192.
    const Case cases[] = {
        {"268435462 x 3", 268435462u, 3, true},
        {"70000 x 1", 70000, 1, true},
        {"65535 x 4096, beyond the pixel budget", 65535, 4096, true},
        {"9 x 5", 9, 5, false},
    };
    for (const Case& c : cases) {
        bytes_t b = bmp_file(24, 0, 0, bytes_t(140, 0x40));
        for (int i = 0; i < 4; ++i) {
            // Width and height are four bytes each at offsets 18 and 22, lowest byte first.
            b[18 + std::size_t(i)] = std::uint8_t(c.width >> (8 * i));
            b[22 + std::size_t(i)] = std::uint8_t(c.height >> (8 * i));
        }
        const std::string path = test::fixture(std::string("wide_") + std::to_string(&c - cases) + ".bmp");
        test::write_bytes(path, b);
        log_capture log;
        image img;
        // The result is not looked at. The log line says whether the size was refused, and the
        // pixel pointer that nothing was kept.
        img.load(path);
        const std::string line = "load_oiio: BMP header states " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + ", outside 65535 a side or the pixel budget (" + path + ")";
        EXPECT_EQ(log.contains(line), c.refused) << c.name << "\n" << log.text();
        if (c.refused) {
            EXPECT_EQ(img.get_pixels(), nullptr) << c.name;
        }
    }
}

// tiled8.tif with its tile width and length (SHORT values) replaced.
bytes_t retiled_tiff(std::uint16_t tile_w, std::uint16_t tile_h) {
    bytes_t b = test::read_bytes(test::fixture("tiled8.tif"));
    // The code below reads and writes lowest byte first, so it holds only for a little-endian
    // TIFF.
    EXPECT_EQ(b[0], 'I');
    // The top byte is widened before its shift, so a value of 0x80 or more cannot run into the
    // sign bit of an int.
    const std::uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t(b[7]) << 24;
    const std::uint16_t entries = std::uint16_t(b[ifd] | b[ifd + 1] << 8);
    int found = 0;
    for (std::uint32_t e = 0; e < entries; ++e) {
        // The directory starts with a two-byte count, then 12 bytes an entry: tag, type, number of
        // values, and at offset 8 the value itself if it is short enough.
        std::uint8_t* entry = &b[ifd + 2 + e * 12];
        const std::uint16_t tag = std::uint16_t(entry[0] | entry[1] << 8);
        // 322 is the tile width and 323 the tile length.
        if (tag != 322 && tag != 323)
            continue;
        EXPECT_EQ(entry[2], 3) << "a SHORT value";
        const std::uint16_t v = tag == 322 ? tile_w : tile_h;
        entry[8] = std::uint8_t(v), entry[9] = std::uint8_t(v >> 8);
        ++found;
    }
    // Both tags must have been replaced, or the file would keep a tile size of its own and the
    // case would test something else.
    EXPECT_EQ(found, 2);
    return b;
}

// The picture has only 240 pixels, so a check of its size finds nothing wrong. It is one tile of
// 61952 * 12144 = 752345088 pixels that lies beyond the budget.
TEST(LibraryDamage, TilesBeyondThePixelBudgetAreRefusedBeforeTheLibraryReadsOne) {
    struct Case {
        const char* name;
        bytes_t file;
        bool refused;
    };
    const Case cases[] = {
        {"61952 x 12144 tiles over 24 x 10 pixels", retiled_tiff(61952, 12144), true},
        {"16 x 16 tiles", retiled_tiff(16, 16), false},
    };
    for (const Case& c : cases) {
        const std::string path = test::fixture(std::string("tiles_") + std::to_string(&c - cases) + ".tif");
        test::write_bytes(path, c.file);
        log_capture log;
        image img;
        const bool loaded = img.load(path);
        if (c.refused) {
            EXPECT_TRUE(
                log.contains("load_oiio: tiles of 61952x12144 with 3 channels outside the pixel budget (" + path + ")"))
                << c.name << "\n"
                << log.text();
            // Only a picture from the library is ruled out here; the load as a whole may still
            // fail or be served by another reader.
            EXPECT_FALSE(loaded && img.format == ImageFileFormat::oiio) << c.name;
        } else {
            EXPECT_TRUE(loaded && img.format == ImageFileFormat::oiio) << c.name << "\n" << log.text();
            EXPECT_FALSE(log.contains("outside the pixel budget")) << c.name << "\n" << log.text();
        }
    }
}

// The frame header of a small progressive file is given a new size while its scans stay as they
// are. The refusal has to rest on the header alone.
TEST(LibraryDamage, AProgressiveJpegBeyondThePixelBudgetIsRefusedBeforeTheLibraryStartsItsDecoder) {
    const std::string made = test::fixture("progressive_source.jpg");
    ASSERT_TRUE(test::run("oiiotool --pattern noise 64x48 3 --attrib jpeg:progressive 1 -o '" + made + "'"));
    struct Case {
        const char* name;
        std::uint16_t width, height;
        bool refused;
    };
    const Case cases[] = {
        {"65535 x 65535", 65535, 65535, true},
        {"65535 x 4096", 65535, 4096, true},
        {"64 x 48, as written", 64, 48, false},
    };
    for (const Case& c : cases) {
        bytes_t b = test::read_bytes(made);
        // Steps from segment to segment, starting behind the two-byte start marker. A segment's
        // length counts its own two bytes but not the marker, hence the 2 added. FF C2 opens a
        // progressive frame header.
        std::size_t sof = 2;
        while (sof + 9 < b.size() && !(b[sof] == 0xFF && b[sof + 1] == 0xC2))
            sof += 2 + (std::size_t(b[sof + 2]) << 8 | b[sof + 3]);
        ASSERT_LT(sof + 9, b.size()) << "a progressive frame header";
        // In a frame header the height comes before the width, behind the marker, the length and
        // the sample precision.
        put_be16(b, sof + 5, c.height);
        put_be16(b, sof + 7, c.width);
        const std::string path = test::fixture(std::string("progressive_") + std::to_string(&c - cases) + ".jpg");
        test::write_bytes(path, b);
        log_capture log;
        image img;
        const bool loaded = img.load(path);
        const std::string line = "load_oiio: image size outside the pixel budget: " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " (" + path + ")";
        EXPECT_EQ(log.contains(line), c.refused) << c.name << "\n" << log.text();
        // The size check must answer first; a failure to open would mean that the library had run
        // into the file by itself.
        EXPECT_FALSE(log.contains("failed to open")) << c.name << "\n" << log.text();
        EXPECT_EQ(loaded, !c.refused) << c.name << "\n" << log.text();
    }
}

// Both files must load. What differs is the reader that delivers them, which the image's format
// shows.
TEST(LibraryDamage, AJpegWhoseApp2NameHasNoEndIsLeftToTheBuiltInReader) {
    const std::string made = test::fixture("app2_source.jpg");
    ASSERT_TRUE(test::run("oiiotool --pattern noise 64x48 3 -o '" + made + "'"));
    struct Case {
        const char* name;
        std::string app2;
        bool refused;
    };
    // The second name is built with an explicit length of 13, ten letters and three more bytes,
    // because a plain literal would end at its zero byte. That zero is the end of the name, which
    // the first case lacks.
    const Case cases[] = {
        {"a name without its end", "ICC_PROFILE_WITHOUT_END", true},
        {"a name with its end", std::string("OTHER_NAME\0\1\1", 13), false},
    };
    for (const Case& c : cases) {
        bytes_t b = test::read_bytes(made);
        // The length counts its own two bytes and the name: 23 + 2 = 25 for the first case. Its
        // upper byte is fixed at 0, so the contents may be at most 253 bytes long.
        bytes_t segment = {0xFF, 0xE2, 0, std::uint8_t(c.app2.size() + 2)};
        segment.insert(segment.end(), c.app2.begin(), c.app2.end());
        // Directly behind the two-byte start marker, ahead of every segment the tool wrote.
        b.insert(b.begin() + 2, segment.begin(), segment.end());
        const std::string path = test::fixture(std::string("app2_") + std::to_string(&c - cases) + ".jpg");
        test::write_bytes(path, b);
        log_capture log;
        image img;
        ASSERT_TRUE(img.load(path)) << c.name << "\n" << log.text();
        EXPECT_EQ(img.format, c.refused ? ImageFileFormat::jpeg : ImageFileFormat::oiio) << c.name;
        EXPECT_EQ(log.contains("an APP2 segment without the end of its name"), c.refused) << c.name << "\n"
                                                                                          << log.text();
    }
}

// `b`, a little-endian TIFF, with the inline SHORT or LONG value of `tag` set to `v`.
void set_tiff_tag(bytes_t& b, std::uint16_t tag, std::uint32_t v) {
    const std::uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t(b[7]) << 24;
    const std::uint16_t entries = std::uint16_t(b[ifd] | b[ifd + 1] << 8);
    for (std::uint32_t e = 0; e < entries; ++e) {
        std::uint8_t* entry = &b[ifd + 2 + e * 12];
        if (std::uint16_t(entry[0] | entry[1] << 8) != tag)
            continue;
        // Type 3 is a SHORT, which uses the first two of the four value bytes. A v above 65535
        // would lose its upper half there.
        const int bytes = entry[2] == 3 ? 2 : 4;
        for (int i = 0; i < bytes; ++i)
            entry[8 + i] = std::uint8_t(v >> (8 * i));
        // Only the first entry with the tag is set.
        return;
    }
    // Reached when the directory lacks the tag. Without this failure the file would go unchanged
    // into a test that believes it altered.
    ADD_FAILURE() << "no tag " << tag;
}

// Width and rows per strip are overwritten while the height of 5 rows and the compressed strips
// stay as the tool wrote them, so the stated strip size alone has to lead to the refusal.
TEST(LibraryDamage, SeparatePlanesWhoseStripsOverflowTheLibrarysBufferAreRefusedBeforeItReads) {
    const std::string made = test::fixture("planes_source.tif");
    ASSERT_TRUE(test::run("oiiotool --pattern noise 64x5 3 -d uint16 --compression zip --planarconfig separate -o '" +
                          made + "'"));
    struct Case {
        const char* name;
        std::uint32_t width, rows_per_strip;
        bool refused;
    };
    // One strip of 65289 x 58880 samples of two bytes comes to 7688432640 bytes, more than a
    // 32-bit size can hold.
    const Case cases[] = {
        {"65289 pixels in strips of 58880 rows", 65289, 58880, true},
        {"64 pixels in strips of 1 row, as written", 64, 1, false},
    };
    for (const Case& c : cases) {
        bytes_t b = test::read_bytes(made);
        // Tag 256 is the picture's width and 278 its rows per strip.
        set_tiff_tag(b, 256, c.width);
        set_tiff_tag(b, 278, c.rows_per_strip);
        const std::string path = test::fixture(std::string("planes_") + std::to_string(&c - cases) + ".tif");
        test::write_bytes(path, b);
        log_capture log;
        image img;
        const bool loaded = img.load(path);
        EXPECT_EQ(log.contains("in separate planes outside what the library reads (" + path + ")"), c.refused)
            << c.name << "\n"
            << log.text();
        // For the refused file only the log line counts, whatever the load returns. The file as
        // written must come through whole, so that the check does not turn away ordinary separate
        // planes.
        if (!c.refused) {
            EXPECT_TRUE(loaded && !img.incomplete) << c.name << "\n" << log.text();
        }
    }
}

} // namespace
} // namespace orvo::image
