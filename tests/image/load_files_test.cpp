// The path entry points against what a file dialog or a folder listing can hand them: only regular
// files reach the image library and the built-in readers.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "fixtures.h"
#include "orvo/core/fs.h"
#include "orvo/image/image.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"

namespace orvo::image {
namespace {

using orvo::test::log_capture;
using test::fixture;

TEST(LoadPaths, OnlyRegularFilesAreOpened) {
    const std::string good = fixture("rgb8.png");
    const std::string folder = fixture("hostile");
    ASSERT_TRUE(fs::create_directories(folder));
    const auto at = [&](const std::string& name) { return fs::combine(folder, name); };
    struct row {
        const char* what;
        std::function<std::string()> make; // returns the path to load
        const char* logged;                // in the error line; null: the picture loads
    };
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
            log_capture log;
            image img;
            const bool loaded = explicit_format ? img.load(path, ImageFileFormat::png) : img.load(path);
            EXPECT_EQ(loaded, r.logged == nullptr) << log.text();
            if (r.logged) {
                EXPECT_TRUE(log.contains("load: " + path + " " + r.logged)) << log.text();
                EXPECT_FALSE(log.contains("OpenImageIO failed")) << "the image library was asked";
            } else {
                EXPECT_EQ(img.get_width(), test::k_ref_width);
            }
        }
        read_only.reset();
    }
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
        const std::uint64_t before = orvo::test::bytes_read_by_process();
        EXPECT_FALSE(img.load(path)) << r.name;
        const std::uint64_t read = orvo::test::bytes_read_by_process() - before;
        EXPECT_LT(read, std::uint64_t(1) << 20) << r.name << " was read " << read << " bytes";
        ::unlink(path.c_str());
    }
}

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
