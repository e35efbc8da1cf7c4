// Loads of one file into a fresh record and into one that held a larger noise picture first, which
// must give the same outcome: no picture shows memory its file did not fill.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "orvo/image/image.h"
#include "tests/support/log_capture.h"

namespace orvo::image::test {

// A noise picture of its own, larger than any case, made once.
inline const std::string& noise_picture() {
    static const std::string path = [] {
        const std::string p = fixture("reload_noise.png");
        EXPECT_TRUE(run("oiiotool --pattern noise 640x480 3 -d uint8 -o '" + p + "'"));
        return p;
    }();
    return path;
}

struct reload_result {
    bool ok = false;
    bool incomplete = false;
    ImageFileFormat::image_file_format_t format{};
    std::uint16_t width = 0, height = 0;
    std::uint8_t channels = 0;
    std::vector<std::uint8_t> pixels;
};

inline reload_result result_of(const image& img, bool ok) {
    reload_result l{ok, img.incomplete, img.format, img.get_width(), img.get_height(), img.channels, {}};
    if (ok)
        l.pixels.assign(img.get_pixels(), img.get_pixels() + std::size_t(l.width) * l.height * l.channels);
    return l;
}

// Loads `path` through the program's own load into a fresh record, expects `check` of it, and
// expects the same outcome in a record that held a noise picture first.
template <typename Check>
void load_fresh_and_after_noise(const std::string& path, Check&& check) {
    orvo::test::log_capture log;
    image fresh;
    const reload_result first = result_of(fresh, fresh.load(path));
    check(fresh, first.ok, log.text());
    image reused;
    ASSERT_TRUE(reused.load(noise_picture()));
    const reload_result again = result_of(reused, reused.load(path));
    EXPECT_EQ(again.ok, first.ok);
    EXPECT_EQ(again.incomplete, first.incomplete);
    EXPECT_EQ(again.format, first.format);
    EXPECT_EQ(again.width, first.width);
    EXPECT_EQ(again.height, first.height);
    EXPECT_TRUE(again.pixels == first.pixels) << "the pixels differ after a noise picture";
}

} // namespace orvo::image::test
