// The LUT cache file on the colour side: where it lives and what it is called, its header and
// payload, the order of the checks with their log lines, and the file-system safety of writing
// and reading it.
#include "orvo/color/lut_cache.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "orvo/color/lut.h"
#include "orvo/color/lut_manager.h"
#include "orvo/core/fs.h"
#include "tests/color/lut_fixture.h"

namespace orvo::color {
namespace {

using testing::cube_text;
using testing::distinct_table;
using testing::lut_test;
using testing::read_bytes;

class lut_cache_test : public lut_test {
protected:
    // A 17-point source whose cache the colour side has just written.
    std::string cached_source() {
        const std::string src = file("seventeen.cube", cube_text(17, distinct_table(17)));
        lut l;
        EXPECT_TRUE(l.load_slow(src, true));
        EXPECT_TRUE(fs::exists(lut_cache_filename(src)));
        logs.clear();
        return src;
    }
    // Rewrites bytes [offset, offset + size) of a file in place.
    static void patch(const std::string& path, std::size_t offset, const void* bytes, std::size_t size) {
        std::string all = read_bytes(path);
        std::memcpy(all.data() + offset, bytes, size);
        testing::write_text(path, all);
    }
};

TEST_F(lut_cache_test, name_is_the_path_hash_in_the_per_user_cache_folder) {
    const std::string base = folder / "cache";
    EXPECT_EQ(lut_cache_dir(), base + "/Halcyra");
    const std::string rel = "luts/a.cube";
    const std::string abs = (std::filesystem::current_path() / rel).lexically_normal().string();
    EXPECT_EQ(lut_cache_filename(rel), base + "/Halcyra/" + std::to_string(std::hash<std::string>{}(abs)) + ".cache");
    EXPECT_EQ(lut_cache_filename(rel), lut_cache_filename("./luts/../" + rel)); // one file, one name
    EXPECT_EQ(lut_manager::get_cache_filename(rel), lut_cache_filename(rel));
    // A relative cache home is not used; the home folder's .cache is.
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(lut_cache_dir(), std::string(home) + "/.cache/Halcyra");
}

TEST_F(lut_cache_test, a_17_point_cache_holds_the_header_and_12_n_cubed_bytes_and_replaces_the_parse) {
    const std::string src = cached_source();
    const std::string cache = lut_cache_filename(src);
    const std::string bytes = read_bytes(cache);
    ASSERT_EQ(bytes.size(), 32u + 58956u);
    EXPECT_EQ(bytes.substr(0, 4), "OSLC");
    std::uint32_t version = 0;
    lut_source_stamp written;
    std::memcpy(&version, bytes.data() + 4, 4);
    std::memcpy(&written, bytes.data() + 8, sizeof written);
    EXPECT_EQ(version, 3u);
    lut_source_stamp now;
    ASSERT_TRUE(lut_source_stamp_of(src, now));
    EXPECT_EQ(written, now);
    EXPECT_EQ(written.size, std::filesystem::file_size(src));
    struct stat st {};
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::stat(lut_cache_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto expected = distinct_table(17);
    using reader = bool (lut::*)(const std::string&, bool);
    for (const reader load : {reader(&lut::load_slow), reader(&lut::load_mmap)}) {
        lut l;
        logs.clear();
        ASSERT_TRUE((l.*load)(src, true));
        EXPECT_EQ(l.size, 17u);
        EXPECT_EQ(l.step, 15u);
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(l.values[i], expected[i], 1e-6);
        EXPECT_FALSE(logs.contains("allocating lut data")) << logs.text();
    }
    lut l;
    logs.clear();
    ASSERT_TRUE(l.load_slow(src, true));
    EXPECT_TRUE(logs.contains("Lut::load_slow: reading cache from " + cache));
    EXPECT_TRUE(logs.contains("Lut::load_slow: cache file loaded " + cache));
    std::size_t count = 0;
    lut probe;
    ASSERT_TRUE(probe.load_size_slow(src, count, true));
    EXPECT_EQ(count, 17u * 17 * 17 * 3);
    EXPECT_EQ(probe.values.size(), count); // the cache also loads the table
}

TEST_F(lut_cache_test, refused_caches_log_their_check_and_fall_back_to_the_text) {
    struct row {
        const char* name;
        std::function<void(const std::string& cache, const std::string& src)> spoil;
        const char* log; // "" = refused without a message
        const char* not_log = "";
        // A cache that is not current (bad header, stale stamp) is replaced by the parse; one whose
        // header is current stays, whatever its payload.
        bool replaced = true;
    };
    const std::uint32_t v1 = 1;
    const row rows[] = {
        {"magic", [&](const std::string& c, const std::string&) { patch(c, 0, "OSLD", 4); },
         "Lut::read_cache: invalid magic (legacy or corrupt cache)"},
        {"version", [&](const std::string& c, const std::string&) { patch(c, 4, &v1, 4); },
         "Lut::read_cache: version mismatch (cache=1, expected=3)"},
        {"source touched",
         [&](const std::string&, const std::string& s) {
             const utimbuf later{std::time(nullptr) + 100, std::time(nullptr) + 100};
             ASSERT_EQ(::utime(s.c_str(), &later), 0);
         },
         "Lut::read_cache: cache invalidated (source modified)"},
        {"magic checked before version and time",
         [&](const std::string& c, const std::string& s) {
             patch(c, 0, "XXXX", 4);
             patch(c, 4, &v1, 4);
             const utimbuf later{std::time(nullptr) + 100, std::time(nullptr) + 100};
             ASSERT_EQ(::utime(s.c_str(), &later), 0);
         },
         "Lut::read_cache: invalid magic", "Lut::read_cache: version"},
        {"version checked before time",
         [&](const std::string& c, const std::string& s) {
             patch(c, 4, &v1, 4);
             const utimbuf later{std::time(nullptr) + 100, std::time(nullptr) + 100};
             ASSERT_EQ(::utime(s.c_str(), &later), 0);
         },
         "Lut::read_cache: version mismatch", "cache invalidated"},
        {"header only", [&](const std::string& c, const std::string&) { ASSERT_EQ(::truncate(c.c_str(), 32), 0); }, ""},
        {"payload cut",
         [&](const std::string& c, const std::string&) { ASSERT_EQ(::truncate(c.c_str(), 32 + 12 * 17), 0); }, "", "",
         false},
        {"a value that is not finite",
         [&](const std::string& c, const std::string&) {
             const float nan = std::numeric_limits<float>::quiet_NaN();
             patch(c, 32 + 4 * 100, &nan, 4);
         },
         "Lut::read_cache: values that are not finite, cache refused", "", false},
    };
    for (const row& r : rows) {
        const std::string src = cached_source();
        const std::string cache = lut_cache_filename(src);
        r.spoil(cache, src);
        const std::string before = read_bytes(cache);
        logs.clear();
        lut l;
        EXPECT_TRUE(l.load_slow(src, true)) << r.name;
        EXPECT_TRUE(logs.contains("Lut::load_slow: allocating lut data")) << r.name << " did not parse the text";
        if (*r.log) {
            EXPECT_TRUE(logs.contains(r.log)) << r.name << "\n" << logs.text();
        } else {
            EXPECT_FALSE(logs.contains("Lut::read_cache")) << r.name << "\n" << logs.text();
        }
        if (*r.not_log) {
            EXPECT_FALSE(logs.contains(r.not_log)) << r.name << "\n" << logs.text();
        }
        EXPECT_EQ(logs.contains("creating cache"), r.replaced) << r.name;
        if (r.replaced) {
            EXPECT_TRUE(lut_cache_is_current(cache, src)) << r.name;
            EXPECT_EQ(read_bytes(cache).size(), 32u + 58956u) << r.name;
        } else {
            EXPECT_EQ(read_bytes(cache), before) << r.name << ": a current header keeps its file";
        }
        fs::remove_all(cache);
    }
}

// Caches written before the readers refused domains other than 0..1 hold tables of files that
// are refused now; they carry the previous version and are not taken.
TEST_F(lut_cache_test, a_cache_of_the_previous_version_does_not_serve_a_file_refused_since) {
    const std::string src = file("domain.cube", "DOMAIN_MAX 2 2 2\n" + cube_text(2, distinct_table(2)));
    lut_cache_header h;
    h.version = 2;
    ASSERT_TRUE(lut_source_stamp_of(src, h.source));
    ASSERT_TRUE(write_lut_cache_file(lut_cache_filename(src), h, distinct_table(2)));
    for (const auto load : {&lut::load_slow, &lut::load_mmap}) {
        lut l;
        logs.clear();
        EXPECT_FALSE((l.*load)(src, true));
        EXPECT_EQ(logs.at("error").size(), 1u) << logs.text();
    }
}

// The finite check tests exponent bits: every kind of infinity and NaN is caught, every finite
// value passes, wherever it sits in a block of the check or of the cache's reads.
TEST(lut_cache_values, every_infinity_and_nan_is_caught_and_every_finite_value_passes) {
    const auto bits = [](std::uint32_t b) { return std::bit_cast<float>(b); };
    const float refused[] = {std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::signaling_NaN(),
                             bits(0xFFFFFFFFu),
                             bits(0x7F800001u)};
    const float accepted[] = {std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min(),
                              -0.0f,
                              bits(0x7F7FFFFFu),
                              bits(0x807FFFFFu)};
    for (const std::size_t size : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{200}}) {
        for (const std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
            std::vector<float> v(size, 0.5f);
            for (const float bad : refused) {
                v[at] = bad;
                EXPECT_FALSE(lut_cache_values_finite(v)) << "size " << size << " at " << at << " " << bad;
            }
            for (const float good : accepted) {
                v[at] = good;
                EXPECT_TRUE(lut_cache_values_finite(v)) << "size " << size << " at " << at << " " << good;
            }
        }
    }
    EXPECT_TRUE(lut_cache_values_finite({}));
}

// A 64-point cache is read in several blocks; a NaN in the first, at a block's edge or in the last
// float refuses it, and the text is parsed instead.
TEST_F(lut_cache_test, a_value_that_is_not_finite_refuses_a_cache_read_in_blocks) {
    const std::string src = file("sixtyfour.cube", cube_text(64, distinct_table(64)));
    lut first;
    ASSERT_TRUE(first.load_slow(src, true));
    const std::string cache = lut_cache_filename(src);
    const std::string good = read_bytes(cache);
    const std::size_t floats = 64 * 64 * 64 * 3;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::size_t at : {std::size_t{0}, std::size_t{65535}, std::size_t{65536}, floats - 1}) {
        SCOPED_TRACE(at);
        testing::write_text(cache, good);
        patch(cache, 32 + 4 * at, &nan, 4);
        logs.clear();
        lut l;
        ASSERT_TRUE(l.load_slow(src, true));
        EXPECT_TRUE(logs.contains("Lut::read_cache: values that are not finite, cache refused")) << logs.text();
        EXPECT_TRUE(std::isfinite(l.values[at]));
    }
    testing::write_text(cache, good);
    logs.clear();
    lut l;
    ASSERT_TRUE(l.load_slow(src, true));
    EXPECT_TRUE(logs.contains("Lut::load_slow: cache file loaded")) << logs.text();
}

TEST_F(lut_cache_test, a_cache_of_another_size_rule_is_refused) {
    // 16 * 2^3 floats' worth of bytes is 128, which is 12 * N^3 for no N.
    const std::string src = file("two.cube", cube_text(2, distinct_table(2)));
    lut_cache_header h;
    ASSERT_TRUE(lut_source_stamp_of(src, h.source));
    const std::vector<float> rgba(2 * 2 * 2 * 4, 0.25f);
    ASSERT_TRUE(write_lut_cache_file(lut_cache_filename(src), h, rgba));
    lut l;
    EXPECT_TRUE(l.load_slow(src, true));
    EXPECT_TRUE(logs.contains("allocating lut data"));
    EXPECT_NE(l.values[0], 0.25f);
}

TEST_F(lut_cache_test, a_link_at_the_cache_path_is_neither_followed_on_reading_nor_written_through) {
    const std::string src = cached_source();
    const std::string cache = lut_cache_filename(src);
    // A valid cache behind a link is not read.
    const std::string real = folder / "real.cache";
    ASSERT_TRUE(fs::rename(cache, real));
    ASSERT_EQ(::symlink(real.c_str(), cache.c_str()), 0);
    lut l;
    EXPECT_TRUE(l.load_slow(src, true));
    EXPECT_TRUE(logs.contains("allocating lut data")) << logs.text();

    // A dangling link: the writer replaces the link itself and never creates its target.
    ASSERT_EQ(::unlink(cache.c_str()), 0);
    const std::string target = folder / "victim";
    ASSERT_EQ(::symlink(target.c_str(), cache.c_str()), 0);
    lut again;
    EXPECT_TRUE(again.load_slow(src, true));
    EXPECT_FALSE(fs::exists(target));
    struct stat st {};
    ASSERT_EQ(::lstat(cache.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(lut_cache_test, a_cache_owned_by_another_user_is_refused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    const std::string src = cached_source();
    ASSERT_EQ(::chown(lut_cache_filename(src).c_str(), 65534, 65534), 0);
    lut l;
    EXPECT_TRUE(l.load_slow(src, true));
    EXPECT_TRUE(logs.contains("allocating lut data")) << logs.text();
    EXPECT_TRUE(logs.contains("not a regular file owned by this user")) << logs.text();
}

TEST_F(lut_cache_test, the_writer_leaves_no_temporary_file_behind) {
    cached_source();
    std::vector<std::string> names;
    fs::enum_dir(
        lut_cache_dir(), [&](const std::string& p) { names.push_back(fs::filename(p)); }, true);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(fs::extension(names[0]), ".cache");
    // A folder that cannot be made: false, nothing written.
    testing::write_text(folder / "blocker", "x");
    EXPECT_FALSE(write_lut_cache_file(folder / "blocker/sub/x.cache", {}, std::vector<float>(3, 0.0f)));
}

// The cache never serves another table: each case changes the source (or which file a name means)
// in a way a whole-second time and a path as given do not see, and the next load must give the new
// table. The first load writes the cache; the change keeps the old cache in place.
TEST_F(lut_cache_test, a_changed_source_or_another_file_of_the_same_name_never_gets_the_old_table) {
    const std::vector<float> old_table = distinct_table(5);
    std::vector<float> new_table = old_table;
    for (float& v : new_table)
        v = 1.0f - v;
    const std::string old_text = cube_text(5, old_table);
    const std::string new_text = cube_text(5, new_table); // the same byte count
    ASSERT_EQ(old_text.size(), new_text.size());

    struct row {
        const char* name;
        // Writes the old source, returns the path loaded the first time; then changes what the
        // second path (the returned one unless `second` is set) holds.
        std::function<std::string()> first;
        std::function<std::string()> second;
    };
    const row rows[] = {
        {"rewritten within the same second with the same size", [&] { return file("same.cube", old_text); },
         [&] {
             const std::string p = folder / "same.cube";
             struct stat before {};
             EXPECT_EQ(::stat(p.c_str(), &before), 0);
             testing::write_text(p, new_text);
             // Same whole second and same size as the cached stamp.
             const struct timespec keep[2] = {before.st_atim,
                                              {before.st_mtim.tv_sec, (before.st_mtim.tv_nsec + 1) % 1000000000}};
             EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), keep, 0), 0);
             return p;
         }},
        {"replaced by a copy that keeps the modification time (cp -p)", [&] { return file("copied.cube", old_text); },
         [&] {
             const std::string p = folder / "copied.cube";
             struct stat before {};
             EXPECT_EQ(::stat(p.c_str(), &before), 0);
             testing::write_text(p, new_text);
             const struct timespec keep[2] = {before.st_atim, before.st_mtim};
             EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), keep, 0), 0);
             return p;
         }},
        {"the same relative name in another folder",
         [&] {
             std::filesystem::create_directories(folder / "one");
             std::filesystem::create_directories(folder / "two");
             testing::write_text(folder / "one/l.cube", old_text);
             testing::write_text(folder / "two/l.cube", new_text);
             std::filesystem::current_path(folder / "one");
             return std::string("l.cube");
         },
         [&] {
             std::filesystem::current_path(folder / "two");
             return std::string("l.cube");
         }},
    };
    // The relative-name case moves the working folder; it is put back after every case.
    struct working_folder {
        std::filesystem::path saved = std::filesystem::current_path();
        ~working_folder() { std::filesystem::current_path(saved); }
    } const cwd;
    for (const row& r : rows) {
        for (const auto& rd : {std::pair{"load_slow", &lut::load_slow}, std::pair{"load_mmap", &lut::load_mmap}}) {
            SCOPED_TRACE(std::string(r.name) + ", " + rd.first);
            lut first;
            ASSERT_TRUE((first.*rd.second)(r.first(), true));
            ASSERT_NEAR(first.values[7], old_table[7], 1e-6);
            const std::string second_path = r.second();
            lut second;
            ASSERT_TRUE((second.*rd.second)(second_path, true));
            EXPECT_NEAR(second.values[7], new_table[7], 1e-6) << "the old table was served";
            std::filesystem::current_path(cwd.saved);
            std::filesystem::remove_all(lut_cache_dir());
        }
    }
}

} // namespace
} // namespace orvo::color
