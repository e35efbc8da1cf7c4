/*
 * Fills a shared list of LUTs from a folder, hands entries out by index and maps image positions
 * into a small preview buffer. A folder load empties the list, lets several loaders append through
 * load, then sorts and marks the list as loaded. load_all_mutex covers a whole folder load or
 * clear, while luts_mutex covers short accesses to the list and the active index. Where both are
 * needed, load_all_mutex is taken first; keep that order, or two callers can deadlock.
 */
#include "orvo/color/lut_manager.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "orvo/color/lut_cache.h"
#include "orvo/core/fs.h"
#include "orvo/core/logger.h"
#include "orvo/core/string_utils.h"

namespace orvo::color {

lut_manager& lut_manager::instance() {
    static lut_manager s_instance;
    return s_instance;
}

std::string lut_manager::get_cache_filename(const std::string& source_path) { return lut_cache_filename(source_path); }

int lut_manager::load(std::string path, bool use_cache) {
    auto l = std::make_shared<lut>();
    // Parsing runs before the lock is taken, so the loaders of a folder load work in parallel and
    // wait for each other just to append.
    l->load_slow(path, use_cache);
    std::lock_guard lock(luts_mutex);
    luts.push_back(std::move(l));
    return static_cast<int>(luts.size()) - 1;
}

void lut_manager::release_all_locked() {
    for (const auto& l : luts)
        l->release();
    luts.clear();
}

void lut_manager::load_all(const std::string& dir) {
    std::lock_guard all(load_all_mutex);
    if (!fs::is_directory(dir))
        return;
    if (loaded.load() && folder == dir)
        return;
    {
        // With loaded false, get_lut goes through load_all and so waits on load_all_mutex instead
        // of reading a half-filled list.
        std::lock_guard lock(luts_mutex);
        release_all_locked();
        loaded = false;
        folder.clear();
    }
    folder = dir;

    std::vector<std::string> paths;
    try {
        fs::enum_dir(
            dir, [&](const std::string& p) { paths.push_back(p); }, false);
    } catch (const std::exception& e) {
        core::log()->error("copy directory error: {}", e.what());
        folder.clear();
        return;
    }
    std::vector<std::string> cubes;
    for (const std::string& p : paths)
        if (fs::is_regular_file(p) && core::string_utils::ends_with_nocase(p, ".cube"))
            cubes.push_back(p);

    // A bounded set of loaders takes the files in listing order; a load that throws yields no entry.
    std::atomic<std::size_t> next{0};
    // The shared counter gives each index to one loader, so a slow file does not hold up the
    // others. Exceptions must end inside the loop body: one that left a thread's function would
    // terminate the process.
    const auto loader = [&] {
        for (std::size_t i = next++; i < cubes.size(); i = next++) {
            try {
                load(cubes[i], true);
            } catch (...) {
            }
        }
    };
    // hardware_concurrency may return 0, hence the floor of 1. Three files on eight cores give 3
    // threads; no files give 0, and the loader run on the calling thread then ends at once.
    const std::size_t threads = std::min<std::size_t>(cubes.size(), std::max(1u, std::thread::hardware_concurrency()));
    {
        // The jthreads join when this scope closes, so every append is done before the sort below.
        // If just some threads start, those take all the files.
        std::vector<std::jthread> workers;
        workers.reserve(threads);
        try {
            for (std::size_t t = 0; t < threads; ++t)
                workers.emplace_back(loader);
        } catch (const std::system_error&) {
            // No thread could be started: the calling thread does the rest.
        }
        if (workers.empty())
            loader();
    }

    {
        std::lock_guard lock(luts_mutex);
        std::sort(luts.begin(), luts.end(),
                  [](const std::shared_ptr<lut>& a, const std::shared_ptr<lut>& b) { return a->path < b->path; });
    }
    loaded = true;
}

bool lut_manager::set_active(int index) {
    std::lock_guard lock(luts_mutex);
    // This test comes before the range check, so the initial -1 is accepted while it is still the
    // active index.
    if (index == active)
        return true;
    if (index >= 0 && static_cast<std::size_t>(index) < luts.size()) {
        active = index;
        return true;
    }
    return false;
}

void lut_manager::clear() {
    // Waits for a running folder load: clearing under it would leave a partial list marked loaded
    // and race on `folder`, which only folder loads and clear touch, under load_all_mutex.
    std::lock_guard all(load_all_mutex);
    std::lock_guard lock(luts_mutex);
    release_all_locked();
    loaded = false;
    folder.clear();
}

std::shared_ptr<lut> lut_manager::get_lut(int index) {
    // luts_mutex must not be held here, because load_all locks it itself.
    if (!loaded.load())
        load_all("");
    std::lock_guard lock(luts_mutex);
    if (index >= 0 && static_cast<std::size_t>(index) < luts.size())
        return luts[static_cast<std::size_t>(index)];
    return {};
}

std::shared_ptr<lut> lut_manager::get_active_lut() {
    int index = 0;
    {
        // The index is copied and the lock dropped first: get_lut locks the same non-recursive
        // mutex and checks the range again.
        std::lock_guard lock(luts_mutex);
        index = active;
    }
    return get_lut(index);
}

long lut_manager::preview_offset(unsigned x, unsigned y, unsigned w) {
    if (w == 0 || x >= w)
        return -1;
    // For w = 640 the scale is 0.5, so (100, 50) becomes pixel (50, 25) and offset (25 * 320 + 50)
    // * 3 = 24150. At the same width y = 480 gives row 240 and is refused.
    const float s = static_cast<float>(preview_width) / static_cast<float>(w);
    const auto px = static_cast<unsigned long>(static_cast<float>(x) * s);
    const auto py = static_cast<unsigned long>(static_cast<float>(y) * s);
    if (px >= preview_width || py >= preview_height)
        return -1;
    return static_cast<long>((py * preview_width + px) * 3);
}

void lut_manager::fetch_preview(unsigned x, unsigned y, unsigned w, unsigned, std::uint8_t& r, std::uint8_t& g,
                                std::uint8_t& b) {
    const long at = preview_offset(x, y, w);
    // Outside the preview r, g and b keep the caller's values, so they need a value beforehand.
    if (at < 0)
        return;
    r = preview[at];
    g = preview[at + 1];
    b = preview[at + 2];
}

void lut_manager::store_preview(unsigned x, unsigned y, unsigned w, unsigned, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b) {
    const long at = preview_offset(x, y, w);
    if (at < 0)
        return;
    preview[at] = r;
    preview[at + 1] = g;
    preview[at + 2] = b;
}

} // namespace orvo::color
