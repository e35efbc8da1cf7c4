// The application's file actions against what a folder or a file dialog can hold besides pictures
// and presets: stepping passes over FIFOs, devices and folders without opening them, and a refused
// import says so and leaves the overlay as it was.
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "orvo/core/fs.h"
#include "orvo/core/regular_file.h"
#include "orvo/core/string_utils.h"
#include "orvo/image/image.h"
#include "standalone/app.h"
#include "standalone/preset_file.h"
#include "tests/core/test_folder.h"
#include "tests/support/hostile_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/picture_heads.h"
#include "tests/system/system_services.h"

namespace hyc::test {
namespace {

class app_hostile_files : public ::testing::Test {
protected:
    orvo::system::testing::system_services services;
    orvo::test::temp_folder dir;
    a app;

    std::string picture(const std::string& name) {
        orvo::image::image img(2, 2, 3, glm::vec3(40.0f, 120.0f, 200.0f));
        const std::string path = dir / name;
        img.save(path, orvo::image::ImageFileFormat::png, false, false);
        return path;
    }

    std::string state() {
        false_color_settings hdr = app.settings;
        hdr.mode = mode_hdr;
        return serialize(app.engine.sdr_indicators, app.settings) + serialize(app.engine.hdr_indicators, hdr);
    }
};

TEST_F(app_hostile_files, stepping_passes_over_what_is_no_regular_file) {
    const std::string first = picture("a.png");
    const std::string second = picture("e.png");
    orvo::test::fifo_file fifo(dir / "b.png");
    ASSERT_TRUE(fifo.made());
    ASSERT_TRUE(orvo::fs::create_directories(dir / "c.png"));
    ASSERT_TRUE(orvo::fs::create_symlink("/dev/zero", dir / "d.png"));
    // Whatever the listing order, the other picture is the neighbour on both sides once the three
    // other entries are passed over.
    app.load_from_file(first);
    app.load_next_file();
    EXPECT_EQ(app.current_path, second);
    app.load_next_file();
    EXPECT_EQ(app.current_path, first);
    app.load_previous_file();
    EXPECT_EQ(app.current_path, second);
    EXPECT_FALSE(fifo.opened()) << "stepping opened the FIFO";
}

TEST_F(app_hostile_files, stepping_passes_over_a_large_non_picture_after_reading_its_first_bytes) {
    const std::string first = picture("a.png");
    const std::string second = picture("c.png");
    ASSERT_TRUE(orvo::test::make_sparse_file(dir / "b.mov", off_t(1) << 30));
    app.load_from_file(first);
    for (const int step : {1, -1}) {
        const std::uint64_t before = orvo::test::bytes_read_by_process();
        step > 0 ? app.load_next_file() : app.load_previous_file();
        const std::uint64_t read = orvo::test::bytes_read_by_process() - before;
        EXPECT_EQ(app.current_path, step > 0 ? second : first) << step;
        EXPECT_LT(read, std::uint64_t(1) << 20) << "a step read " << read << " bytes";
    }
}

// Each file of 256 MiB starts like a picture, a movie or a sound and holds zeros after that: the
// step past it reads its first bytes and, for a picture's head, its header, never the file. A 1 GiB
// file whose PNG or TIFF header holds together and states 16 x 16 pixels, with zeros where the
// picture should be, is read as far as the image library and the built-in reader decode it.
TEST_F(app_hostile_files, stepping_passes_over_a_large_file_with_a_picture_head_after_its_header) {
    struct large_file {
        orvo::test::picture_head h;
        off_t size;
    };
    std::vector<large_file> files;
    for (orvo::test::picture_head& h : orvo::test::non_picture_heads())
        files.push_back({std::move(h), off_t(256) << 20});
    files.push_back(
        {{"PNG of 16 x 16, zeros after its header", "damaged.png", orvo::test::png_head(16, 16)}, off_t(1) << 30});
    files.push_back(
        {{"TIFF of 16 x 16, zeros after its directory", "damaged.tif", orvo::test::tiff_head(16, 16)}, off_t(1) << 30});
    for (const auto& [h, size] : files) {
        SCOPED_TRACE(h.what);
        const orvo::test::temp_folder folder;
        const auto in = [&](const std::string& name) { return folder / name; };
        orvo::image::image(2, 2, 3, glm::vec3(9.0f)).save(in("a.png"), orvo::image::ImageFileFormat::png, false, false);
        orvo::image::image(2, 2, 3, glm::vec3(90.0f))
            .save(in("c.png"), orvo::image::ImageFileFormat::png, false, false);
        const std::string file = in(std::string("b_") + h.name);
        ASSERT_TRUE(orvo::test::make_sparse_file(file, size, h.head));
        app.load_from_file(in("a.png"));
        ASSERT_EQ(app.current_path, in("a.png"));
        orvo::test::log_capture log;
        const std::uint64_t before = orvo::test::bytes_read_by_process();
        app.load_next_file();
        const std::uint64_t read = orvo::test::bytes_read_by_process() - before;
        EXPECT_EQ(app.current_path, in("c.png"));
        EXPECT_LT(read, std::uint64_t(1) << 20) << "the step read " << read << " bytes";
        EXPECT_TRUE(log.contains("a::step_file: passed over " + file)) << log.text();
        if (h.width != 0) {
            EXPECT_TRUE(log.contains(fmt::format("It is {} x {} pixels", h.width, h.height))) << log.text();
        }
    }
}

// A BMP header whose width is negative is damaged, whatever its other fields state: the message
// says so and gives no size.
TEST_F(app_hostile_files, a_bmp_with_a_negative_width_is_reported_damaged_without_a_size) {
    std::string head = orvo::test::bmp_head(std::uint32_t(-5), 0x80000000u);
    head += std::string(64, '\x7F');
    const std::string file = dir / "negative.bmp";
    ASSERT_TRUE(orvo::core::string_utils::save_file(head, file));
    orvo::test::log_capture log;
    app.user_message.clear();
    app.load_from_file(file);
    EXPECT_EQ(app.user_message,
              "Could not open negative.bmp.\nIt is damaged, truncated or not in a picture format this program reads.");
    EXPECT_TRUE(log.contains("BMP header: negative width (-5x-2147483648)")) << log.text();
    EXPECT_FALSE(log.contains("4294967291")) << log.text();
}

// A run-length TGA without its footer and without an ending is known by its header.
TEST_F(app_hostile_files, stepping_opens_a_tga_without_footer_or_ending) {
    const std::string first = picture("a.png");
    picture("c.png");
    const std::string tga = dir / "b.tga";
    orvo::image::image(3, 2, 3, glm::vec3(200.0f, 100.0f, 50.0f))
        .save(tga, orvo::image::ImageFileFormat::tga, false, false);
    std::string bytes;
    ASSERT_EQ(orvo::fs::read_regular_file(tga, 1 << 20, bytes), orvo::fs::file_refusal::none);
    ASSERT_EQ(bytes[2], 10) << "not run-length";
    ASSERT_TRUE(bytes.ends_with(std::string("TRUEVISION-XFILE.", 18)));
    ASSERT_TRUE(orvo::core::string_utils::save_file(bytes.substr(0, bytes.size() - 26), dir / "b"));
    ::unlink(tga.c_str());
    app.load_from_file(first);
    app.load_next_file();
    EXPECT_EQ(app.current_path, dir / "b");
}

TEST_F(app_hostile_files, a_refused_import_says_so_and_changes_nothing) {
    app.settings.opacity = 0.5f;
    app.engine.sdr_indicators.resize(4);
    orvo::test::fifo_file fifo(dir / "pipe.hy4");
    ASSERT_TRUE(fifo.made());
    const std::string one_range = R"({"custom_min_rgba": {}, "custom_max_rgba": {}, "ranges": [{"rgba": {}}]})";
    ASSERT_TRUE(orvo::core::string_utils::save_file(one_range, dir / "one.hy4"));
    ASSERT_TRUE(orvo::core::string_utils::save_file(R"({"transparency": 1, "saturation": 0, "sliders": "x"})",
                                                    dir / "empty.HYC"));
    for (const char* name : {"pipe.hy4", "one.hy4", "empty.HYC"}) {
        SCOPED_TRACE(name);
        const std::string before = state();
        app.user_message.clear();
        app.import_preset_file(dir / name);
        EXPECT_EQ(app.user_message, std::string("Could not import the preset ") + name + ".");
        EXPECT_EQ(state(), before);
    }
    EXPECT_FALSE(fifo.opened());
}

} // namespace
} // namespace hyc::test
