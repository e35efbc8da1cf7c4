// Colour-mapped TGA files that the image library's reader would read outside its colour map, or from
// the wrong entries: refused through the program's load with a line that says why, each in a child
// process so that a crash shows as one. The files the library reads soundly, and those the image
// tools write, still load with their pixels.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "fixtures.h"
#include "fresh_reload.h"
#include "orvo/image/image.h"
#include "tests/support/log_capture.h"

namespace orvo::image {
namespace {

using orvo::test::log_capture;
using bytes_t = std::vector<std::uint8_t>;

struct tga_layout {
    std::uint8_t type = 1; // 1 raw indices, 9 run-length
    std::uint16_t first = 0, length = 3;
    std::uint8_t entry_bits = 24, depth = 8, descriptor = 0, id_length = 0;
    std::uint16_t width = 4, height = 4;
};

// Byte c of map entry i, as stored (B, G, R).
std::uint8_t entry_byte(std::uint32_t i, std::uint32_t c) { return std::uint8_t(40 + i * 50 + c * 20); }

bytes_t tga_file(const tga_layout& l, const bytes_t& pixels) {
    bytes_t b(18, 0);
    const auto le16 = [&](std::size_t at, std::uint16_t v) {
        b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8);
    };
    b[0] = l.id_length, b[1] = 1, b[2] = l.type;
    le16(3, l.first);
    le16(5, l.length);
    b[7] = l.entry_bits;
    le16(12, l.width);
    le16(14, l.height);
    b[16] = l.depth, b[17] = l.descriptor;
    b.insert(b.end(), l.id_length, 'i');
    const std::uint32_t entry_bytes = (l.entry_bits + 7u) / 8u;
    for (std::uint32_t i = 0; i < l.length; ++i)
        for (std::uint32_t c = 0; c < entry_bytes; ++c)
            b.push_back(entry_byte(i, c));
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Raw indices of `bytes` bytes each.
bytes_t indices(const std::vector<std::uint32_t>& values, unsigned bytes = 1) {
    bytes_t b;
    for (const std::uint32_t v : values)
        for (unsigned i = 0; i < bytes; ++i)
            b.push_back(std::uint8_t(v >> (8 * i)));
    return b;
}

// Pixel p of a 4x4 picture takes index p % 3.
std::vector<std::uint32_t> pattern() {
    std::vector<std::uint32_t> v(16);
    for (std::uint32_t p = 0; p < v.size(); ++p)
        v[p] = p % 3;
    return v;
}

// The exit status of a child that loads `path` through the program's load: 10 when it is refused
// with `reason` in the log, 11 when it loads with `pattern` drawn from a 24-bit map (rows bottom
// first), 12 otherwise.
int load_in_child(const std::string& path, const std::string& reason) {
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 12;
        {
            log_capture log;
            image img;
            if (!img.load(path)) {
                code = log.contains(reason) ? 10 : 12;
            } else if (img.get_width() == 4 && img.get_height() == 4 && img.channels == 4) {
                code = 11;
                for (std::uint32_t p = 0; p < 16; ++p) {
                    const std::uint8_t* px = img.get_pixels() + ((3 - p / 4) * 4 + p % 4) * 4;
                    const std::uint32_t k = p % 3;
                    if (px[0] != entry_byte(k, 2) || px[1] != entry_byte(k, 1) || px[2] != entry_byte(k, 0))
                        code = 12;
                }
            }
        }
        std::_Exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(TgaMaps, LayoutsTheLibraryReadsOutsideItsMapAreRefusedAndSoundOnesLoad) {
    std::vector<std::uint32_t> past = pattern(), wide = pattern();
    past[9] = 3;
    wide[0] = 0x2020;
    // A raw packet of 128 indices for a 2x1 picture: the ones past its last pixel are not read.
    bytes_t tail = {0x7F, 1, 2};
    tail.insert(tail.end(), 126, 250);
    struct Case {
        const char* name;
        bytes_t file;
        const char* reason; // null: loads with the pattern
    };
    const Case cases[] = {
        // The fuzzer's file: 32-bit indices of spaces into a map of three entries from entry 218.
        {"32-bit indices, map from entry 218",
         tga_file({.first = 218,
                   .entry_bits = 32,
                   .depth = 32,
                   .descriptor = 0x20,
                   .id_length = 1,
                   .width = 1,
                   .height = 1792},
                  bytes_t(489, 0x20)),
         "its colour-map indices are 32 bits, not 8 or 16"},
        {"24-bit indices inside the map", tga_file({.depth = 24}, indices(pattern(), 3)),
         "its colour-map indices are 24 bits, not 8 or 16"},
        {"15-bit indices inside the map, in runs", tga_file({.type = 9, .depth = 15}, {0x8F, 1, 0}),
         "its colour-map indices are 15 bits, not 8 or 16"},
        {"a map from entry 5, indices inside it", tga_file({.first = 5}, indices(std::vector<std::uint32_t>(16, 6))),
         "its colour map starts at entry 5, which the library's reader takes for entry 0"},
        {"an 8-bit index past the map", tga_file({}, indices(past)), "pixel 9 names colour 3 of a map of 3"},
        {"a 16-bit index past the map", tga_file({.length = 256, .depth = 16}, indices(wide, 2)),
         "pixel 0 names colour 8224 of a map of 256"},
        {"a map of no entries", tga_file({.length = 0}, indices(pattern())), "pixel 0 names colour 0 of a map of 0"},
        {"a run past the map", tga_file({.type = 9}, {0x01, 0, 1, 0x8D, 200}),
         "pixel 2 names colour 200 of a map of 3"},
        {"a raw packet past the map", tga_file({.type = 9}, {0x8E, 0, 0x00, 7}),
         "pixel 15 names colour 7 of a map of 3"},
        {"a cut file past the map", tga_file({}, indices({0, 1, 2, 9})), "pixel 3 names colour 9 of a map of 3"},
        {"8-bit indices", tga_file({}, indices(pattern())), nullptr},
        {"16-bit indices", tga_file({.depth = 16}, indices(pattern(), 2)), nullptr},
        {"8-bit runs",
         tga_file({.type = 9}, {0x80, 0, 0x80, 1, 0x80, 2, 0x02, 0, 1, 2, 0x09, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0}),
         nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = test::fixture("map_" + std::to_string(&c - cases) + ".tga");
        test::write_bytes(path, c.file);
        const int status = load_in_child(path, c.reason ? c.reason : "");
        ASSERT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.reason ? 10 : 11) << c.name;
    }
    // The library stops at the picture's last pixel.
    const std::string path = test::fixture("map_tail.tga");
    test::write_bytes(path, tga_file({.type = 9, .width = 2, .height = 1}, tail));
    test::load_fresh_and_after_noise(path, [&](const image& img, bool ok, const std::string& log) {
        ASSERT_TRUE(ok) << log;
        EXPECT_EQ(img.format, ImageFileFormat::oiio);
        for (std::uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(img.get_pixels()[x * 4], entry_byte(x + 1, 2)) << x;
    });
}

// Sources of 13x7 pixels: RGBA, RGB, grey, 16 colours, and one of 0 and 255 only for 5-bit channels.
const char* const k_sources_script = R"(
import sys
from PIL import Image
d = sys.argv[1]
im = Image.new('RGBA', (13, 7))
bi = Image.new('RGB', (13, 7))
for y in range(7):
    for x in range(13):
        im.putpixel((x, y), (x * 19 % 256, y * 37 % 256, x * y * 11 % 256, (x * 29 + y * 7) % 256))
        bi.putpixel((x, y), (255 * (x & 1), 255 * ((x >> 1) & 1), 255 * (y & 1)))
im.save(d + '/src_rgba.png')
im.convert('RGB').save(d + '/src_rgb.png')
im.convert('L').save(d + '/src_grey.png')
im.convert('RGB').quantize(16).save(d + '/src_pal.png')
bi.save(d + '/src_bits.png')
)";

TEST(TgaMaps, TgaFilesOfTheImageToolsLoadWithThePixelsOfTheirSources) {
    const std::string dir = test::fixture_dir();
    ASSERT_TRUE(
        test::run("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(k_sources_script) + "EOF\n)\" '" + dir + "'"));
    struct Case {
        const char* source;  // src_<source>.png
        const char* command; // {src} to {out}
        // ImageMagick writes the top row first under a bottom-left origin: the file holds the
        // source upside down.
        bool flipped = false;
    };
    const Case cases[] = {
        {"rgb", "convert {src} {out}", true},
        {"rgba", "convert {src} {out}", true},
        {"rgb", "convert {src} -compress RLE {out}", true},
        {"rgba", "convert {src} -compress RLE {out}", true},
        {"pal", "convert {src} -type palette {out}", true},
        {"pal", "convert {src} -type palette -compress RLE {out}", true},
        {"grey", "convert {src} -type grayscale {out}", true},
        {"bits", "convert {src} -depth 5 {out}", true},
        {"pal", "/usr/bin/python3 -c \"from PIL import Image; Image.open('{src}').save('{out}')\""},
        {"pal", "/usr/bin/python3 -c \"from PIL import Image; Image.open('{src}').save('{out}', rle=True)\""},
        {"grey", "/usr/bin/python3 -c \"from PIL import Image; Image.open('{src}').save('{out}')\""},
        {"grey", "/usr/bin/python3 -c \"from PIL import Image; Image.open('{src}').save('{out}', rle=True)\""},
        {"rgb", "/usr/bin/python3 -c \"from PIL import Image; Image.open('{src}').save('{out}')\""},
        {"rgba", "/usr/bin/python3 -c \"from PIL import Image; Image.open('{src}').save('{out}', rle=True)\""},
        {"rgb", "oiiotool {src} -o {out}"},
        {"rgb", "oiiotool {src} --attrib compression rle -o {out}"},
        {"grey", "oiiotool {src} -o {out}"},
    };
    for (const Case& c : cases) {
        const std::string src = dir + "/src_" + c.source + ".png";
        const std::string out = test::fixture("tool_" + std::to_string(&c - cases) + ".tga");
        std::string command = c.command;
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{src}", src}, {"{out}", out}})
            for (std::size_t at; (at = command.find(key)) != std::string::npos;)
                command.replace(at, key.size(), value);
        ASSERT_TRUE(test::run(command)) << command;
        image want;
        ASSERT_TRUE(want.load(src)) << src;
        test::load_fresh_and_after_noise(out, [&](const image& img, bool ok, const std::string& log) {
            ASSERT_TRUE(ok) << command << "\n" << log;
            EXPECT_EQ(img.format, ImageFileFormat::oiio) << command;
            ASSERT_EQ(img.get_width(), want.get_width()) << command;
            ASSERT_EQ(img.get_height(), want.get_height()) << command;
            ASSERT_EQ(img.channels, want.channels) << command;
            const std::size_t row = std::size_t(want.get_width()) * want.channels;
            std::size_t wrong_rows = 0;
            for (std::size_t y = 0; y < want.get_height(); ++y) {
                const std::uint8_t* w = want.get_pixels() + row * (c.flipped ? want.get_height() - 1 - y : y);
                wrong_rows += !std::equal(w, w + row, img.get_pixels() + row * y);
            }
            EXPECT_EQ(wrong_rows, 0u) << command;
        });
    }
}

} // namespace
} // namespace orvo::image
