// The path entry points against what a file dialog or a folder listing can hand them: only regular
// files reach the image library and the built-in readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "fixtures.h"
#include "orvo/core/fs.h"
#include "orvo/image/image.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/picture_heads.h"

namespace orvo::image {
namespace {

using orvo::test::log_capture;
using test::fixture;

// Every row's path is loaded twice, once with the format left to the loader and once with PNG
// named, and both loads must agree. Refusal has to come from the kind of file alone: the FIFO, the
// folder and the device link all carry picture extensions, while links, long names and read-only
// folders must not stop a real picture.
TEST(LoadPaths, OnlyRegularFilesAreOpened) {
    const std::string good = fixture("rgb8.png");
    const std::string folder = fixture("hostile");
    ASSERT_TRUE(fs::create_directories(folder));
    const auto at = [&](const std::string& name) { return fs::combine(folder, name); };
    // `make` runs inside the loop, not when the table is built, so the file of one row comes into
    // being only when that row's turn arrives.
    struct row {
        const char* what;
        std::function<std::string()> make; // returns the path to load
        const char* logged;                // in the error line; null: the picture loads
    };
    // Both objects are declared before the table because its lambdas capture them by reference and
    // fill them in later. The FIFO has to outlive the loop, since whether it was opened is asked
    // only at the end.
    std::unique_ptr<orvo::test::fifo_file> fifo;
    std::unique_ptr<orvo::test::read_only_folder> read_only;
    const std::vector<row> rows = {
        {"FIFO",
         [&] {
             fifo = std::make_unique<orvo::test::fifo_file>(at("x.png"));
             EXPECT_TRUE(fifo->made());
             return fifo->path();
         },
         "is not a regular file"},
        {"folder",
         [&] {
             fs::create_directories(at("dir.png"));
             return at("dir.png");
         },
         "is a folder"},
        {"link to /dev/zero",
         [&] {
             fs::create_symlink("/dev/zero", at("zero.exr"));
             return at("zero.exr");
         },
         "is not a regular file"},
        {"missing", [&] { return at("missing.png"); }, "no such file"},
        {"link to a picture",
         [&] {
             fs::create_symlink(good, at("link.png"));
             return at("link.png");
         },
         nullptr},
        {"name of NAME_MAX - 5 bytes",
         [&] {
             const std::string p = at(orvo::test::name_of_length(orvo::test::long_name_length, ".png"));
             fs::copy(good, p, false);
             return p;
         },
         nullptr},
        {"in a read-only folder",
         [&] {
             fs::create_directories(at("ro"));
             fs::copy(good, at("ro/p.png"), false);
             read_only = std::make_unique<orvo::test::read_only_folder>(at("ro"));
             return at("ro/p.png");
         },
         nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = r.make();
        for (const bool explicit_format : {false, true}) {
            // Declared inside the inner loop, so each of the two loads is judged with a capture of
            // its own.
            log_capture log;
            image img;
            const bool loaded = explicit_format ? img.load(path, ImageFileFormat::png) : img.load(path);
            // One field decides both outcomes: a null `logged` means the load must succeed, a text
            // means it must fail with that text in the log.
            EXPECT_EQ(loaded, r.logged == nullptr) << log.text();
            if (r.logged) {
                // The expected line is made of the full path and the reason, for example "load:
                // <folder>/missing.png no such file", so a line about some other path does not
                // satisfy it.
                EXPECT_TRUE(log.contains("load: " + path + " " + r.logged)) << log.text();
                EXPECT_FALSE(log.contains("OpenImageIO failed")) << "the image library was asked";
            } else {
                EXPECT_EQ(img.get_width(), test::k_ref_width);
            }
        }
        // Ends the read-only guard once its row's two loads are done; in the other rows the
        // pointer is null and this does nothing.
        read_only.reset();
    }
    // An assertion rather than an expectation, because the next line dereferences the pointer. The
    // check of `opened` comes after the loop and so covers both loads of the FIFO.
    ASSERT_TRUE(fifo);
    EXPECT_FALSE(fifo->opened()) << "a reader opened the FIFO";
}

TEST(LoadPaths, ALargeNonPictureIsRefusedAfterReadingOnlyItsEnds) {
    const std::string folder = fixture("large");
    ASSERT_TRUE(fs::create_directories(folder));
    struct row {
        const char* name;
        off_t size;
    };
    // Zero-filled: no reader claims them, neither by their first bytes nor by their names.
    for (const row r : {row{"zeros.bin", off_t(3) << 30}, row{"clip.mov", off_t(1) << 30}}) {
        const std::string path = fs::combine(folder, r.name);
        ASSERT_TRUE(orvo::test::make_sparse_file(path, r.size)) << r.name;
        image img;
        // The counter covers the whole process, so it is sampled directly around the load; files
        // read by the test itself in between would count against the limit.
        const std::uint64_t before = orvo::test::bytes_read_by_process();
        EXPECT_FALSE(img.load(path)) << r.name;
        const std::uint64_t read = orvo::test::bytes_read_by_process() - before;
        // The limit is 1 MiB, while the files claim 3 GiB and 1 GiB: a loader that reads a whole
        // file before deciding fails by a wide margin.
        EXPECT_LT(read, std::uint64_t(1) << 20) << r.name << " was read " << read << " bytes";
        ::unlink(path.c_str());
    }
}

TEST(LoadPaths, ALargeFileWithAPictureHeadIsRefusedAfterItsHeader) {
    const std::string folder = fixture("heads");
    ASSERT_TRUE(fs::create_directories(folder));
    for (const orvo::test::picture_head& h : orvo::test::non_picture_heads()) {
        SCOPED_TRACE(h.what);
        const std::string path = fs::combine(folder, h.name);
        // The head is the only content given; the file is then stretched to 256 MiB, so its length
        // is plausible for a big picture and the size alone cannot cause the refusal.
        ASSERT_TRUE(orvo::test::make_sparse_file(path, off_t(256) << 20, h.head));
        image img;
        const std::uint64_t before = orvo::test::bytes_read_by_process();
        EXPECT_FALSE(img.load(path));
        const std::uint64_t read = orvo::test::bytes_read_by_process() - before;
        EXPECT_LT(read, std::uint64_t(1) << 20) << "the load read " << read << " bytes";
        // A refused load still reports the size the header stated, and `h.width` and `h.height`
        // hold what is expected for each head.
        EXPECT_EQ(img.refused_width, h.width);
        EXPECT_EQ(img.refused_height, h.height);
        ::unlink(path.c_str());
    }
}

// Formats without a signature at the start are known by a header that parses or by the TGA
// footer, whatever the file is called.
TEST(LoadPaths, TgaAndRlaFilesLoadUnderAnyName) {
    const std::string folder = fixture("unsigned");
    ASSERT_TRUE(fs::create_directories(folder));
    // The output path is relative to the fixture folder, which is why the "unsigned" folder has to
    // exist before the tool runs.
    ASSERT_TRUE(test::run("cd '" + test::fixture_dir() + "' && oiiotool ref.ppm -o unsigned/ref.rla"));
    std::vector<std::uint8_t> footered = test::read_bytes(fixture("rle.tga"));
    // A TGA footer is 26 bytes: 8 for two offsets, 17 characters of signature and a closing zero.
    // `sizeof` counts the literal's own terminator, which supplies that last byte.
    const char footer[] = "\0\0\0\0\0\0\0\0TRUEVISION-XFILE.";
    footered.insert(footered.end(), footer, footer + sizeof footer);
    test::write_bytes(fs::combine(folder, "footer.tga"), footered);
    const std::string originals[] = {fixture("rle.tga"), fixture("rgba_rle.tga"), fs::combine(folder, "footer.tga"),
                                     fs::combine(folder, "ref.rla")};
    for (const std::string& original : originals) {
        // The picture loaded under its original name is the reference for its three renamed
        // copies.
        image own;
        ASSERT_TRUE(own.load(original)) << original;
        const std::uint64_t bytes = std::uint64_t(own.width) * own.height * own.channels * own.bits_per_channel / 8;
        // One name has no extension, one has an extension that says nothing and one has an
        // extension that is wrong, so the name is in turn absent, useless and misleading.
        for (const char* name : {"noext", "picture.bin", "picture.png"}) {
            SCOPED_TRACE(original + " as " + name);
            // The same three names serve all the originals, so the copy left by the previous
            // original, or by an earlier run, is removed before the next is made.
            const std::string path = fs::combine(folder, name);
            ::unlink(path.c_str());
            ASSERT_TRUE(fs::copy(original, path, false));
            log_capture log;
            image img;
            ASSERT_TRUE(img.load(path)) << log.text();
            EXPECT_EQ(img.format, ImageFileFormat::oiio);
            // These are assertions because the comparison below reads a byte count worked out from
            // `own`; a picture of another size must end the test first.
            ASSERT_EQ(img.width, own.width);
            ASSERT_EQ(img.height, own.height);
            ASSERT_EQ(img.channels, own.channels);
            EXPECT_EQ(std::memcmp(img.pixels, own.pixels, bytes), 0);
            EXPECT_FALSE(log.contains("OpenImageIO failed")) << log.text();
        }
    }
}

// "OpenImageIO failed" follows an attempt of the library only, and a built-in reader's refusal is
// one error line.
TEST(LoadPaths, TheLogSaysWhoWasAskedAndEachRefusalIsOneLine) {
    const std::string folder = fixture("refusals");
    ASSERT_TRUE(fs::create_directories(folder));
    const auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // An 18-byte TGA header with a colour map and image type 1, then 40 zero bytes and the 26-byte
    // footer. The footer is there so that the file is recognised as TGA despite its name.
    std::string tga_mapped(18, '\0');
    tga_mapped[1] = 1; // colour map
    tga_mapped[2] = 1;
    // The length 26 is given explicitly because the literal starts with a zero byte; without it
    // the string would be built empty.
    tga_mapped += std::string(40, '\0') + std::string("\0\0\0\0\0\0\0\0TRUEVISION-XFILE.", 26);
    struct row {
        const char* what;
        std::vector<std::uint8_t> contents;
        bool library_failed;
        const char* refusal; // in the one error line; null: no error line
    };
    const row rows[] = {
        {"zeros", std::vector<std::uint8_t>(4096, 0), false, nullptr},
        {"text", bytes("just some words, no picture at all"), false, nullptr},
        {"BMP of 40000 x 40000", bytes(orvo::test::bmp_head(40000, 40000)), true,
         "refused: BMP header states 40000x40000, outside 65535 a side or the pixel budget"},
        {"colour-mapped TGA", bytes(tga_mapped), true, "load_tga: not true colour"},
        {"BM then zeros", bytes(std::string("BM") + std::string(200, '\0')), false,
         "refused: BMP header: information header of unknown size"},
        {"TIFF start then zeros", bytes(std::string("II*\0", 4) + std::string(200, '\0')), false,
         "refused: TIFF directory offset 0 outside the file"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // All rows use this one name, so the contents alone decide who is asked.
        const std::string path = fs::combine(folder, "file.bin");
        test::write_bytes(path, r.contents);
        log_capture log;
        image img;
        // The result is left unchecked on purpose: this test is about the log lines, not about the
        // return value.
        img.load(path);
        // Compared for equality, so a missing library line fails the test as much as an unwanted
        // one.
        EXPECT_EQ(log.contains("OpenImageIO failed"), r.library_failed) << log.text();
        if (!r.refusal) {
            EXPECT_TRUE(log.at("error").empty()) << log.text();
            continue;
        }
        std::vector<std::string> built_in;
        // Lines that start with "load_oiio" belong to the library's attempt and are set aside;
        // what remains must be the single refusal of the built-in reader. For the 40000 x 40000
        // BMP both kinds may appear, and only the one stating the size is counted.
        for (const std::string& line : log.at("error"))
            if (!line.starts_with("load_oiio"))
                built_in.push_back(line);
        ASSERT_EQ(built_in.size(), 1u) << log.text();
        EXPECT_NE(built_in[0].find(r.refusal), std::string::npos) << built_in[0];
    }
}

// Movies open their first frame; sound files in the same containers are not given to the library.
TEST(LoadPaths, MoviesOpenTheirFirstFrameAndSoundsAreNotAsked) {
    const std::string folder = fixture("movies");
    ASSERT_TRUE(fs::create_directories(folder));
    // The library's movie reader overruns its own frame buffer on some small frame sizes (24x10 and
    // 40x30 among them, whoever calls it), so the clips are of a size it decodes soundly.
    const std::string in = "cd '" + test::fixture_dir() + "' && ffmpeg -loglevel error -y ";
    // The clips are made from one still scaled to 64x48, which is the size the loads below must
    // report.
    const std::string clip = in + "-i ref.ppm -vf scale=64:48 ";
    // The commands are joined with &&, so one that fails keeps the later ones from running.
    ASSERT_TRUE(test::run(clip + "-c:v mpeg4 movies/clip.mp4 && " + clip + "-c:v mpeg4 movies/clip.mov && " + clip +
                          "-c:v mjpeg movies/clip.avi && " + in + "-f lavfi -i sine=d=0.1 movies/tone.wav && " + in +
                          "-f lavfi -i sine=d=0.1 -c:a aac movies/tone.m4a"));
    for (const char* name : {"clip.mp4", "clip.mov", "clip.avi"}) {
        image img;
        EXPECT_TRUE(img.load(fs::combine(folder, name))) << name;
        EXPECT_EQ(img.format, ImageFileFormat::oiio) << name;
        EXPECT_EQ(img.width, 64) << name;
        EXPECT_EQ(img.height, 48) << name;
    }
    // An .m4a file uses the same family of container as clip.mp4, so recognising the container is
    // not enough to hand a file to the library.
    for (const char* name : {"tone.wav", "tone.m4a"}) {
        log_capture log;
        image img;
        EXPECT_FALSE(img.load(fs::combine(folder, name))) << name;
        EXPECT_FALSE(log.contains("OpenImageIO failed")) << name << "\n" << log.text();
    }
}

// Each file is loaded under its own name and, where a second name is given, as a copy whose name
// does not tell the format. The library must be the one that decodes it in both cases, even for
// the PNG, which also has a built-in reader.
TEST(LoadPaths, PicturesStillReachTheImageLibraryByTheirSignatureOrTheirName) {
    const std::string folder = fixture("renamed");
    ASSERT_TRUE(fs::create_directories(folder));
    struct row {
        const char* fixture;
        const char* renamed; // null: loaded under its own name only
    };
    // The Netpbm and GIF files have no built-in reader; TGA without a footer is known by name alone.
    for (const row r : {row{"ref.ppm", "ppm.dat"}, row{"ref16.ppm", "ppm16"}, row{"big.gif", "gif.bin"},
                        row{"rgb8.png", "png.bin"}, row{"raw.tga", nullptr}}) {
        std::vector<std::string> paths{fixture(r.fixture)};
        if (r.renamed) {
            paths.push_back(fs::combine(folder, r.renamed));
            ASSERT_TRUE(fs::copy(paths[0], paths[1], false)) << r.renamed;
        }
        for (const std::string& path : paths) {
            image img;
            EXPECT_TRUE(img.load(path)) << path;
            EXPECT_EQ(img.format, ImageFileFormat::oiio) << path;
        }
    }
}

} // namespace
} // namespace orvo::image
