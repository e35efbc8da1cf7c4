// The LUT manager: folder loads (file choice, order, reloads, failures), the active entry, waiting
// for a running load, and the preview buffer's mapping and bounds.
#include "orvo/color/lut_manager.h"

#include <thread>

#include <sys/stat.h>

#include "orvo/core/fs.h"
#include "tests/color/lut_fixture.h"

namespace orvo::color {
namespace {

using testing::cube_text;
using testing::distinct_table;
using testing::lut_test;

// Drives a list of LUTs that is filled from a folder, then read by index, made active or cleared.
// The fixture writes small `.cube` files into a `luts` subfolder, and the tests look at the
// outcome through `get_lut`, whose null result marks the end of the list. Two of the tests take
// the manager's own mutexes: `load_all_mutex` is held for a whole folder load, `luts_mutex` just
// around a touch of the list. The preview tests need no files and so do without the fixture.
class lut_manager_test : public lut_test {
protected:
    // The base set-up has to run too: it points the cache home into the temporary folder, and
    // without it these loads would write their caches to the user's own.
    void SetUp() override {
        lut_test::SetUp();
        fs::create_directories(folder / "luts");
    }
    std::string lut_file(const std::string& name, unsigned n = 2) {
        return file("luts/" + name, cube_text(n, distinct_table(n)));
    }
    // Counts up from 0 until `get_lut` gives null, so the result has the list's order and includes
    // entries whose file did not load.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (int i = 0; auto l = m.get_lut(i); ++i)
            out.push_back(fs::filename(l->path));
        return out;
    }
    lut_manager m;
};

TEST_F(lut_manager_test, a_folder_load_takes_cube_files_of_any_case_in_byte_order) {
    lut_file("b.cube");
    lut_file("A.CUBE", 3);
    lut_file("c.Cube");
    // Neither this text file, despite its size line, nor the folder named `x.cube` may show up in
    // the list.
    file("luts/c.txt", "LUT_3D_SIZE 2\n");
    fs::create_directories(folder / "luts/x.cube");
    m.load_all(folder / "luts");
    EXPECT_TRUE(m.loaded.load());
    EXPECT_EQ(m.folder, folder / "luts");
    EXPECT_EQ(paths(), (std::vector<std::string>{"A.CUBE", "b.cube", "c.Cube"}));
    EXPECT_EQ(m.get_lut(0)->size, 3u);
    EXPECT_EQ(m.get_lut(1)->size, 2u);
    EXPECT_FALSE(m.get_lut(3));
    EXPECT_FALSE(m.get_lut(-1));
    // Each file was parsed once and left its cache.
    EXPECT_TRUE(fs::exists(lut_manager::get_cache_filename(folder / "luts/b.cube")));
}

TEST_F(lut_manager_test, files_that_do_not_load_still_give_an_entry_of_size_zero) {
    lut_file("good.cube");
    file("luts/bad.cube", "not a lut\n");
    // The comment after the size is allowed; the file fails because size 2 calls for 2 * 2 * 2 = 8
    // entries and it holds one.
    file("luts/comment.cube", "LUT_3D_SIZE 2 # trailing text\n0 0 0\n");
    const std::string locked = lut_file("locked.cube");
    ::chmod(locked.c_str(), 0);
    m.load_all(folder / "luts");
    ASSERT_EQ(paths(), (std::vector<std::string>{"bad.cube", "comment.cube", "good.cube", "locked.cube"}));
    EXPECT_EQ(m.get_lut(0)->size, 0u);
    EXPECT_EQ(m.get_lut(1)->size, 0u);
    EXPECT_EQ(m.get_lut(2)->size, 2u);
    if (::geteuid() != 0) { // root reads it anyway
        EXPECT_EQ(m.get_lut(3)->size, 0u);
    }
}

TEST_F(lut_manager_test, reloads_only_for_another_folder_and_ignores_what_is_no_folder) {
    lut_file("a.cube");
    m.load_all(folder / "luts");
    // Holding this pointer keeps the object alive, so the equality checks below cannot be met by a
    // new LUT at a reused address.
    const auto first = m.get_lut(0);
    m.load_all(folder / "luts");
    EXPECT_EQ(m.get_lut(0), first) << "the same folder is loaded once";
    m.load_all(folder / "luts/a.cube");
    m.load_all(folder / "nowhere");
    m.load_all("");
    EXPECT_EQ(m.get_lut(0), first);
    EXPECT_EQ(m.folder, folder / "luts");

    fs::create_directories(folder / "other");
    file("other/z.cube", cube_text(4, distinct_table(4)));
    file("other/y.cube", cube_text(2, distinct_table(2)));
    m.load_all(folder / "other");
    EXPECT_EQ(paths(), (std::vector<std::string>{"y.cube", "z.cube"}));
    // The test still shares ownership here, so size 0 shows that the manager empties the LUT
    // itself and doesn't just drop its pointer.
    EXPECT_EQ(first->size, 0u) << "the replaced list's LUTs are released";
}

TEST_F(lut_manager_test, many_files_load_on_a_bounded_set_of_threads) {
    // Starting at 100 keeps the numbers at three digits, so byte order equals numeric order; with
    // plain numbers `f10` would sort before `f2`.
    for (int i = 0; i < 40; ++i)
        lut_file("f" + std::to_string(100 + i) + ".cube");
    m.load_all(folder / "luts");
    const auto names = paths();
    ASSERT_EQ(names.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(names[static_cast<std::size_t>(i)], "f" + std::to_string(100 + i) + ".cube");
        EXPECT_EQ(m.get_lut(i)->size, 2u);
    }
}

TEST_F(lut_manager_test, the_active_entry_survives_a_clear_and_names_the_reloaded_list) {
    lut_file("a.cube");
    lut_file("b.cube", 3);
    EXPECT_FALSE(m.get_active_lut());
    EXPECT_TRUE(m.set_active(-1));
    m.load_all(folder / "luts");
    // With two entries, indices 0 and 1 are valid and -1 is accepted as well; 2 and -2 lie just
    // outside on either side.
    EXPECT_FALSE(m.set_active(2));
    EXPECT_FALSE(m.set_active(-2));
    EXPECT_TRUE(m.set_active(1));
    EXPECT_TRUE(m.set_active(1));
    EXPECT_EQ(m.get_active_lut()->size, 3u);
    m.clear();
    // The index is what survives, not the LUT. Clearing also empties `folder`, so the next load of
    // the same path is not skipped, and index 1 is `b.cube` again.
    EXPECT_EQ(m.active, 1);
    EXPECT_FALSE(m.loaded.load());
    EXPECT_TRUE(m.folder.empty());
    m.load_all(folder / "luts");
    EXPECT_EQ(fs::filename(m.get_active_lut()->path), "b.cube");
}

TEST_F(lut_manager_test, a_single_load_appends_without_sorting) {
    const std::string b = lut_file("b.cube");
    const std::string a = lut_file("a.cube");
    // The return value is the new entry's index, so `b.cube` stays ahead of `a.cube`.
    EXPECT_EQ(m.load(b, false), 0);
    EXPECT_EQ(m.load(a, false), 1);
    m.loaded = true;
    EXPECT_EQ(paths(), (std::vector<std::string>{"b.cube", "a.cube"}));
}

TEST_F(lut_manager_test, get_lut_waits_for_a_folder_load_running_on_another_thread) {
    // The test plays the running load: it holds the folder-load lock, then publishes a LUT.
    std::unique_lock running(m.load_all_mutex);
    std::shared_ptr<lut> got;
    std::thread reader([&] { got = m.get_lut(0); });
    {
        std::lock_guard lock(m.luts_mutex);
        m.luts.push_back(std::make_shared<lut>());
    }
    // Set before the unlock, so that a reader woken by it finds the load finished.
    m.loaded = true;
    running.unlock();
    // `got` is written on the other thread and may be read only after the join.
    reader.join();
    EXPECT_TRUE(got);
}

// clear() during a folder load waits for it: afterwards the manager is empty and not loaded, never
// a partial list marked as the loaded folder.
TEST_F(lut_manager_test, clear_during_a_folder_load_waits_for_it_and_leaves_nothing_loaded) {
    for (int i = 0; i < 64; ++i)
        lut_file("l" + std::to_string(100 + i) + ".cube", 9);
    const std::string dir = folder / "luts";
    std::thread loader([&] { m.load_all(dir); });
    // Clear as soon as the load has published its first entry (a spin, bounded by the load).
    for (;;) {
        {
            std::lock_guard lock(m.luts_mutex);
            // The `loaded` test ends the spin even if the whole load finished between two looks.
            if (!m.luts.empty() || m.loaded.load())
                break;
        }
        // Yields outside the lock's scope, so the loader can take `luts_mutex` and publish.
        std::this_thread::yield();
    }
    m.clear();
    EXPECT_FALSE(m.loaded.load());
    EXPECT_TRUE(m.folder.empty());
    {
        std::lock_guard lock(m.luts_mutex);
        EXPECT_TRUE(m.luts.empty());
    }
    // The loader may still be returning when `clear` is done, so the state is checked again once
    // its thread has ended.
    loader.join();
    EXPECT_FALSE(m.loaded.load()) << "a cleared list was marked loaded";
    {
        std::lock_guard lock(m.luts_mutex);
        EXPECT_TRUE(m.luts.empty());
    }
    // The folder loads again afterwards, whole.
    m.load_all(dir);
    EXPECT_EQ(paths().size(), 64u);
}

// Files that claim more entries than they hold allocate nothing: sixteen 16-byte files that say
// 256 points per side leave sixteen empty entries, not 3 GB of tables.
TEST_F(lut_manager_test, files_claiming_tables_they_cannot_hold_take_no_memory) {
    for (int i = 0; i < 16; ++i)
        file("luts/big" + std::to_string(10 + i) + ".cube", "LUT_3D_SIZE 256\n");
    m.load_all(folder / "luts");
    ASSERT_EQ(paths().size(), 16u);
    for (int i = 0; i < 16; ++i) {
        const auto l = m.get_lut(i);
        EXPECT_EQ(l->size, 0u) << i;
        // Capacity, unlike size, would also reveal a table that was allocated and then cleared.
        EXPECT_EQ(l->values.capacity(), 0u) << i;
    }
}

TEST(lut_manager_preview, pixels_scale_by_the_image_width_and_stay_inside_the_buffer) {
    lut_manager m;
    m.store_preview(10, 20, 320, 240, 1, 2, 3);
    std::uint8_t r = 0, g = 0, b = 0;
    m.fetch_preview(10, 20, 320, 240, r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{1, 2, 3}));
    // A 640 x 480 image: pixel (639, 479) is preview pixel (319, 239), the last bytes.
    m.store_preview(639, 479, 640, 480, 7, 8, 9);
    // 639 * 320 / 640 is 319.5, cut to 319, and 479 likewise gives 239; the offset is 76799 * 3 =
    // 230397.
    EXPECT_EQ(m.preview[(239 * 320 + 319) * 3 + 0], 7);
    EXPECT_EQ(m.preview[(239 * 320 + 319) * 3 + 2], 9);

    const lut_manager pristine;
    struct row {
        const char* name;
        unsigned x, y, w;
    };
    // Each row scales by 320 / w: x = 160 at w = 160 gives column 320, one past the last, and y =
    // 700 at w = 100 gives row 2240. A width of 0 has no scale at all.
    for (const row p : {row{"w 0", 0, 0, 0}, row{"x = w", 160, 0, 160}, row{"x beyond w", 500, 0, 160},
                        row{"y below the buffer", 0, 240, 320}, row{"tall image", 0, 700, 100}}) {
        lut_manager fresh;
        fresh.store_preview(p.x, p.y, p.w, 0, 5, 5, 5);
        EXPECT_EQ(std::memcmp(fresh.preview, pristine.preview, sizeof fresh.preview), 0) << p.name;
        // Marker values: a fetch outside the buffer must leave the caller's bytes as they were.
        std::uint8_t keep[3] = {42, 43, 44};
        fresh.fetch_preview(p.x, p.y, p.w, 0, keep[0], keep[1], keep[2]);
        EXPECT_EQ(keep[0], 42) << p.name;
    }
}

TEST(lut_manager_instance, is_one_object) { EXPECT_EQ(&lut_manager::instance(), &lut_manager::instance()); }

} // namespace
} // namespace orvo::color
