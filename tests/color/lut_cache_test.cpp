// The LUT cache file on the colour side: where it lives and what it is called, its header and
// payload, the order of the checks with their log lines, and the file-system safety of writing
// and reading it.
#include "orvo/color/lut_cache.h"

#include <cstring>
#include <functional>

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
    EXPECT_EQ(lut_cache_filename(rel), base + "/Halcyra/" + std::to_string(std::hash<std::string>{}(rel)) + ".cache");
    EXPECT_NE(lut_cache_filename(rel), lut_cache_filename("./" + rel)); // the path as given, not normalised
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
    ASSERT_EQ(bytes.size(), 16u + 58956u);
    EXPECT_EQ(bytes.substr(0, 4), "OSLC");
    std::uint32_t version = 0;
    std::int64_t written = 0;
    std::memcpy(&version, bytes.data() + 4, 4);
    std::memcpy(&written, bytes.data() + 8, 8);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(written, static_cast<std::int64_t>(fs::last_write_time(src)));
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
    };
    const std::uint32_t v2 = 2;
    const row rows[] = {
        {"magic", [&](const std::string& c, const std::string&) { patch(c, 0, "OSLD", 4); },
         "Lut::read_cache: invalid magic (legacy or corrupt cache)"},
        {"version", [&](const std::string& c, const std::string&) { patch(c, 4, &v2, 4); },
         "Lut::read_cache: version mismatch (cache=2, expected=1)"},
        {"source touched",
         [&](const std::string&, const std::string& s) {
             const utimbuf later{std::time(nullptr) + 100, std::time(nullptr) + 100};
             ASSERT_EQ(::utime(s.c_str(), &later), 0);
         },
         "Lut::read_cache: cache invalidated (source modified)"},
        {"magic checked before version and time",
         [&](const std::string& c, const std::string& s) {
             patch(c, 0, "XXXX", 4);
             patch(c, 4, &v2, 4);
             const utimbuf later{std::time(nullptr) + 100, std::time(nullptr) + 100};
             ASSERT_EQ(::utime(s.c_str(), &later), 0);
         },
         "Lut::read_cache: invalid magic", "Lut::read_cache: version"},
        {"version checked before time",
         [&](const std::string& c, const std::string& s) {
             patch(c, 4, &v2, 4);
             const utimbuf later{std::time(nullptr) + 100, std::time(nullptr) + 100};
             ASSERT_EQ(::utime(s.c_str(), &later), 0);
         },
         "Lut::read_cache: version mismatch", "cache invalidated"},
        {"header only", [&](const std::string& c, const std::string&) { ASSERT_EQ(::truncate(c.c_str(), 16), 0); }, ""},
        {"payload cut", [&](const std::string& c, const std::string&) { ASSERT_EQ(::truncate(c.c_str(), 16 + 12 * 17), 0); },
         ""},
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
        EXPECT_FALSE(logs.contains("creating cache")) << r.name;
        EXPECT_EQ(read_bytes(cache), before) << r.name << ": an existing cache is never replaced";
        fs::remove_all(cache);
    }
}

TEST_F(lut_cache_test, a_cache_of_another_size_rule_is_refused) {
    // 16 * 2^3 floats' worth of bytes is 128, which is 12 * N^3 for no N.
    const std::string src = file("two.cube", cube_text(2, distinct_table(2)));
    lut_cache_header h;
    h.source_write_time = static_cast<std::int64_t>(fs::last_write_time(src));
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
    fs::enum_dir(lut_cache_dir(), [&](const std::string& p) { names.push_back(fs::filename(p)); }, true);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(fs::extension(names[0]), ".cache");
    // A folder that cannot be made: false, nothing written.
    testing::write_text(folder / "blocker", "x");
    EXPECT_FALSE(write_lut_cache_file(folder / "blocker/sub/x.cache", {}, std::vector<float>(3, 0.0f)));
}

} // namespace
} // namespace orvo::color
