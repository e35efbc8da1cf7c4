// The header guards on both sides of their edges, through load(path): PNM headers of any length
// the file holds (long comments) up to the bound no real header meets, PNG files whose ancillary
// chunks are malformed beside chunks that run past the file, and a PNM followed by a long tail,
// of which only the header and the raster are read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "fresh_reload.h"
#include "orvo/image/image.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"

namespace orvo::image {
namespace {

using namespace test;
using orvo::test::log_capture;

using bytes_t = std::vector<std::uint8_t>;

bytes_t bytes_of(const std::string& s) { return bytes_t(s.begin(), s.end()); }

// `v` in `bytes` bytes, most significant first.
std::string be(std::uint64_t v, int bytes) {
    std::string s;
    // Starts at the highest byte, so be(16, 4) gives 00 00 00 10.
    for (int i = bytes - 1; i >= 0; --i)
        s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// A w x h raster of 8-bit samples, `channels` a pixel, each sample from its place.
std::string raster(int w, int h, int channels) {
    // Rows are packed without padding, so the result holds w * h * channels bytes. Sample 1 of
    // pixel (1, 2) is 7 + 26 + 61 = 94; the three different steps make a shift by one column, row
    // or channel show up as other values.
    std::string r;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < channels; ++k)
                r += char((x * 7 + y * 13 + k * 61) & 255);
    return r;
}

// A comment line of `n` bytes, its "#" and end of line included.
std::string comment(std::size_t n) { return "#" + std::string(n - 2, 'c') + "\n"; }

// The pixels of a load, or empty when it fails.
std::vector<std::uint8_t> loaded_pixels(const std::string& path, std::string& log_text) {
    // The capture has to exist before the load so that log_text receives the load's messages, on
    // success as on failure.
    log_capture log;
    image img;
    const bool ok = img.load(path);
    log_text = log.text();
    if (!ok)
        return {};
    return {img.get_pixels(), img.get_pixels() + std::size_t(img.get_width()) * img.get_height() * img.channels};
}

// Loads `path` fresh, after a noise picture and three times in a row: each the same as `twin`,
// the same picture with a header of the usual length.
void expect_loads_as(const std::string& path, const std::string& twin) {
    std::string twin_log;
    const std::vector<std::uint8_t> want = loaded_pixels(twin, twin_log);
    // Without this stop, a twin that fails to load would give an empty `want`, and a failing load
    // of `path` would then compare equal to it.
    ASSERT_FALSE(want.empty()) << twin_log;
    load_fresh_and_after_noise(path, [&](const image& img, bool ok, const std::string& log) {
        // An ASSERT in a lambda leaves only the lambda, so the noise comparison and the loop below
        // still run after a failure.
        ASSERT_TRUE(ok) << log;
        EXPECT_EQ(img.format, ImageFileFormat::oiio);
        EXPECT_FALSE(img.incomplete) << log;
        // Compares just as many bytes as the twin has; the loop below compares whole vectors and
        // so catches a different size as well.
        EXPECT_TRUE(std::equal(want.begin(), want.end(), img.get_pixels())) << "other pixels than its twin";
    });
    for (int i = 0; i < 3; ++i) {
        std::string log;
        EXPECT_EQ(loaded_pixels(path, log), want) << "load " << i << "\n" << log;
    }
}

// A file the guard refuses, with its line (the file's path for {}), fresh and after a noise picture.
void expect_refused(const std::string& path, std::string line) {
    // `line` must contain {}: without it find returns npos and replace throws.
    line.replace(line.find("{}"), 2, path);
    for (const bool after_noise : {false, true}) {
        image img;
        if (after_noise) {
            ASSERT_TRUE(img.load(noise_picture()));
        }
        // Created after the noise picture is loaded, so the log searched below comes from the
        // refused load alone.
        log_capture log;
        EXPECT_FALSE(img.load(path)) << log.text();
        EXPECT_TRUE(log.contains(line)) << log.text();
    }
}

TEST(HeaderGuards, PnmHeadersOfAnyLengthTheFileHoldsLoadUpToTheBound) {
    // 1048576 bytes, the same number the refusal line below spells out.
    constexpr std::size_t bound = std::size_t(1) << 20;
    // 64 * 64 * 3 = 12288 bytes and 64 * 64 = 4096 bytes; the refused raster case relies on the
    // grey one being too short for a P6.
    const std::string rgb = raster(64, 64, 3), grey = raster(64, 64, 1);
    struct Case {
        const char* name;
        std::string bytes, twin;
    };
    // The 300 lines come to 9190 bytes, and the P5 case puts them both before and after the size.
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += "# line " + std::to_string(i) + " of a pasted licence\n";
    // In the bound case the fixed parts take 3 + 6 + 4 = 13 bytes, so a comment of bound - 13
    // bytes makes the header exactly 1048576 bytes long.
    const Case cases[] = {
        {"P6, 5000-byte comment before its size", "P6\n" + comment(5000) + "64 64\n255\n" + rgb,
         "P6\n64 64\n255\n" + rgb},
        {"P6, 60000-byte comment after its size", "P6\n64 64\n" + comment(60000) + "255\n" + rgb,
         "P6\n64 64\n255\n" + rgb},
        {"P5, 300 comment lines past 4 KiB", "P5\n" + lines + "64 64\n" + lines + "255\n" + grey,
         "P5\n64 64\n255\n" + grey},
        {"P6, 5000 spaces before its size", "P6" + std::string(5000, ' ') + "64 64 255\n" + rgb,
         "P6\n64 64\n255\n" + rgb},
        {"P2, 20000-byte comment", "P2\n" + comment(20000) + "2 1\n255\n7 9\n", "P2\n2 1\n255\n7 9\n"},
        {"P6 whose header ends at its bound's last byte", "P6\n" + comment(bound - 13) + "64 64\n255\n" + rgb,
         "P6\n64 64\n255\n" + rgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `c` refers into the array, so the subtraction gives its index, which keeps the file
        // names of the cases apart. Iterating by value would break this.
        const std::string n = std::to_string(&c - cases);
        const std::string path = fixture("long_head_" + n + ".pnm"), twin = fixture("long_head_twin_" + n + ".pnm");
        write_bytes(path, bytes_of(c.bytes));
        write_bytes(twin, bytes_of(c.twin));
        expect_loads_as(path, twin);
    }
    struct Refused {
        const char* name;
        std::string bytes;
        const char* line;
    };
    // The sizes in the lines follow from the bytes. A comment of bound - 12 ends the header one
    // byte too late. Dropping the comment's newline leaves 9 + 59999 = 60008 bytes. The last file
    // has a header of 3 + 5000 + 6 + 4 = 5013 bytes and 4096 of raster, 9109 in all, where 12288
    // of raster are needed.
    const Refused refused[] = {
        {"P6 whose header ends one byte past its bound", "P6\n" + comment(bound - 12) + "64 64\n255\n" + rgb,
         "load: {} refused: PNM header does not end within its first 1048576 bytes"},
        {"P6 whose 60000-byte comment ends with the file", "P6\n64 64\n" + comment(60000).substr(0, 59999),
         "load: {} refused: PNM header does not end before the file does (60008 bytes)"},
        {"P6 whose size is no number after a long comment", "P6\n" + comment(5000) + "64 x64\n255\n" + rgb,
         "load: {} refused: PNM header without its width and height"},
        {"P6 whose raster does not fit after a long comment", "P6\n" + comment(5000) + "64 64\n255\n" + grey,
         "load: {} refused: PNM raster of 12288 bytes runs past the file's end (9109 bytes)"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("long_head_refused_" + std::to_string(&c - refused) + ".pnm");
        write_bytes(path, bytes_of(c.bytes));
        expect_refused(path, c.line);
    }
}

std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string typed = type + data;
    // A PNG checksum covers the type and the data but not the length, and the length field counts
    // the data alone.
    const auto crc = std::uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())));
    return be(data.size(), 4) + typed + be(crc, 4);
}

std::string deflated(const std::string& s) {
    // compress needs room for the worst case and then sets n to the size it used, to which the
    // string is cut below.
    uLongf n = compressBound(uLong(s.size()));
    std::string out(n, '\0');
    EXPECT_EQ(
        ::compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size())),
        Z_OK);
    out.resize(n);
    return out;
}

// A 16 x 16 RGB PNG with `extra` between its header and its image data.
std::string png_with(const std::string& extra) {
    const std::string pixels = raster(16, 16, 3);
    std::string rows;
    // Each PNG row starts with its filter type, here 0 for none, followed by 16 * 3 = 48 sample
    // bytes.
    for (int y = 0; y < 16; ++y)
        rows += '\0' + pixels.substr(std::size_t(y) * 48, 48);
    // Width and height, then 8 bits a sample, colour type 2 for RGB, and zeros for compression,
    // filter and interlace. The braces make a string of these five bytes.
    const std::string header = be(16, 4) + be(16, 4) + std::string{8, 2, 0, 0, 0};
    // The signature takes 8 bytes and the IHDR chunk 4 + 4 + 13 + 4 = 25, so `extra` starts at
    // offset 33, which the refused cases below count on.
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header) + extra + png_chunk("IDAT", deflated(rows)) +
           png_chunk("IEND", "");
}

// Loads each file twice over: through the default choice of reader, which must report oiio, and
// with the png format asked for. Both must give the pixels of a twin without extra chunks. Broken
// chunk contents are accepted, while the files at the end break the chunk structure itself and
// must be refused.
TEST(HeaderGuards, PngWithAMalformedAncillaryChunkLoadsInBothReaders) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string chunks;
    };
    // The s suffix keeps zero bytes inside the strings, where a plain literal would end at the
    // first one. PNG limits a keyword to 79 bytes, so the 80-byte one is just over.
    const Case cases[] = {
        {"tEXt without a zero after its keyword", png_chunk("tEXt", "Comment and its words")},
        {"tEXt of an empty keyword", png_chunk("tEXt", "\0value"s)},
        {"tEXt of an 80-byte keyword", png_chunk("tEXt", std::string(80, 'k') + "\0value"s)},
        {"empty tEXt", png_chunk("tEXt", "")},
        {"zTXt without a zero after its keyword", png_chunk("zTXt", "Comment")},
        {"iTXt of only its keyword", png_chunk("iTXt", "Comment\0"s)},
        {"iCCP without a zero after its keyword", png_chunk("iCCP", "profile")},
        {"8000 small text chunks",
         [] {
             // The explicit length 2 keeps the zero between the keyword and its text.
             std::string s;
             for (int i = 0; i < 8000; ++i)
                 s += png_chunk("tEXt", std::string("k\0", 2) + std::to_string(i));
             return s;
         }()},
        {"a private ancillary chunk of 1 MB", png_chunk("prVt", std::string(1000000, 'p'))},
    };
    const std::string twin = fixture("ancillary_twin.png");
    write_bytes(twin, bytes_of(png_with("")));
    image built_in_twin;
    ASSERT_TRUE(built_in_twin.load(twin, ImageFileFormat::png));
    // Makes sure the requested reader produced `want`; otherwise the comparison below would say
    // nothing about it.
    ASSERT_EQ(built_in_twin.format, ImageFileFormat::png);
    const std::vector<std::uint8_t> want(built_in_twin.get_pixels(),
                                         built_in_twin.get_pixels() + 16 * 16 * built_in_twin.channels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("ancillary_" + std::to_string(&c - cases) + ".png");
        write_bytes(path, bytes_of(png_with(c.chunks)));
        expect_loads_as(path, twin);
        // The built-in reader, which takes the file where the library does not, reads it right too.
        log_capture log;
        image img;
        ASSERT_TRUE(img.load(path, ImageFileFormat::png)) << log.text();
        EXPECT_FALSE(img.incomplete) << log.text();
        ASSERT_EQ(img.channels, built_in_twin.channels);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), img.get_pixels())) << "other pixels than its twin";
    }
    struct Refused {
        const char* name;
        std::string bytes;
        const char* line;
    };
    const std::string sound = png_with(png_chunk("tEXt", "Comment"));
    // Steps back over the four length bytes to the start of the chunk: 33 + 19 = 52, as a tEXt
    // chunk with 7 bytes of data takes 19.
    const std::size_t idat = sound.find("IDAT") - 4;
    // The first file declares 8 bytes of data but holds 7, so its chunk would end at 33 + 4 + 4 +
    // 8 + 4 = 53 in a file of 52 bytes. The second has a zero byte in its type, at offset 33 where
    // the chunk starts. The third stops cleanly between two chunks.
    const Refused refused[] = {
        {"text chunk running one byte past the file", sound.substr(0, 33) + be(8, 4) + "tEXtComment" + be(0, 4),
         "load: {} refused: PNG tEXt chunk of 8 bytes runs past the file's end (52 bytes)"},
        {"chunk whose type is no letters", sound.substr(0, 33) + png_chunk("tE\0t"s, "Comment") + sound.substr(idat),
         "load: {} refused: PNG chunk at offset 33 has no type of four letters"},
        {"header and text chunk, no image data", sound.substr(0, idat),
         "load: {} refused: PNG ends before its image data"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("ancillary_refused_" + std::to_string(&c - refused) + ".png");
        write_bytes(path, bytes_of(c.bytes));
        expect_refused(path, c.line);
    }
}

// Compares a file with a huge tail of zeros to a twin that ends with its raster: the pixels must
// match, and the bytes read and peak memory must stay within limits set by the header, raster and
// picture, not by the file's size.
TEST(HeaderGuards, APnmCostsItsPictureWhateverFollowsIt) {
    const std::string folder = fixture("pnm_tails");
    ASSERT_TRUE(run("mkdir -p '" + folder + "'"));
    struct Case {
        const char* name;
        std::string head; // header and raster
        off_t size;       // of the file, the rest zeros
        std::uint64_t picture;
    };
    // Typed as off_t so that 5 * gib is not computed in int, where it would overflow.
    const off_t gib = off_t(1) << 30;
    // A 16-bit sample takes two bytes, so the P5 case uses raster(16, 32, 1) to get the 512 bytes
    // of a 16 x 16 picture.
    const Case cases[] = {
        {"16 x 16 P6, 5 GiB of zeros after it", "P6\n16 16\n255\n" + raster(16, 16, 3), 5 * gib, 16 * 16 * 4},
        {"1024 x 1024 P6 after a long comment, 1 GiB of zeros after it",
         "P6\n" + comment(60000) + "1024 1024\n255\n" + raster(1024, 1024, 3), gib, 1024 * 1024 * 4},
        {"16 x 16 P5 of 16 bits, 1 GiB of zeros after it", "P5 16 16 65535\n" + raster(16, 32, 1), gib, 16 * 16 * 8},
        {"2 x 1 P3, 1 GiB of zeros after it", "P3\n2 1\n255\n1 2 3\n4 5 6\n", gib, 2 * 4},
        {"8 x 2 P1, 1 GiB of zeros after it", "P1\n8 2\n1 0 1 0 1 0 1 0\n0 1 0 1 0 1 0 1", gib, 16 * 4},
    };
    // The image library is loaded before anything is measured.
    const std::string warm_up = folder + "/warm_up.pgm";
    // A complete 1 x 1 P5 with maximum 9 and one sample of 4.
    write_bytes(warm_up, {'P', '5', ' ', '1', ' ', '1', ' ', '9', ' ', 4});
    ASSERT_TRUE(image().load(warm_up));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string n = std::to_string(&c - cases);
        const std::string path = folder + "/tail_" + n + ".pnm", twin = folder + "/twin_" + n + ".pnm";
        write_bytes(twin, bytes_of(c.head));
        ASSERT_TRUE(orvo::test::make_sparse_file(path, c.size, c.head));
        std::string log;
        // The twin is loaded before the counters are taken, so its cost stays out of them.
        const std::vector<std::uint8_t> want = loaded_pixels(twin, log);
        ASSERT_FALSE(want.empty()) << log;
        // The order matters: the peak is reset after the twin's load, the resident size is the
        // base for the peak, and the read counter is taken last, right before the measured load.
        orvo::test::reset_process_peak();
        const std::uint64_t resident = orvo::test::process_status_bytes("VmRSS:");
        const std::uint64_t before = orvo::test::bytes_read_by_process();
        EXPECT_EQ(loaded_pixels(path, log), want) << log;
        const std::uint64_t read = orvo::test::bytes_read_by_process() - before;
        const std::uint64_t peak = orvo::test::process_status_bytes("VmHWM:");
        ::unlink(path.c_str());
        // For the first case the limit is 2 * 781 + 1048576 = 1050138 bytes, against a file of 5
        // GiB.
        EXPECT_LT(read, 2 * c.head.size() + (std::uint64_t(1) << 20)) << "the load read " << read << " bytes";
        // loaded_pixels holds the image and its copy at the same time, which the doubled picture
        // leaves room for. For the 1024 x 1024 case the limit is about 75 MiB above the starting
        // size, far below the 1 GiB tail.
        EXPECT_LT(peak, resident + 2 * c.picture + c.head.size() + (std::uint64_t(64) << 20))
            << "the load took " << (peak - resident) << " bytes beside its picture of " << c.picture;
    }
}

} // namespace
} // namespace orvo::image
