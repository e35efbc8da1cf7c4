// The process-wide list of 3D LUTs loaded from a folder of `.cube` files, with an active entry and a
// 320 x 240 RGB preview image. Any thread: folder loads are serialised and the list and the active
// index are guarded; the preview has no lock (writers of the same pixel race).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvo/color/lut.h"

namespace orvo::color {

class lut_manager {
public:
    static constexpr unsigned preview_width = 320;
    static constexpr unsigned preview_height = 240;

    std::vector<std::shared_ptr<lut>> luts;
    std::atomic<bool> loaded{false};
    int active = -1;
    std::string folder;
    std::mutex luts_mutex;
    std::mutex load_all_mutex;
    std::uint8_t preview[preview_width * preview_height * 3] = {};

    static lut_manager& instance();

    // Loads one file (cache allowed) and appends it, also when the load fails (size 0); returns its
    // index. Throws the file-system error of the cache steps; the list is then unchanged.
    int load(std::string path, bool use_cache);
    // Loads every regular "*.cube" file of dir (any case) on a bounded set of threads and sorts the
    // list by path, byte-wise. Nothing changes when dir is not a folder or is the one already loaded.
    void load_all(const std::string& dir);
    // True for the active index or a valid one (which becomes active); false otherwise.
    bool set_active(int index);
    // Waits for a running folder load, then empties the list and forgets the folder; `active`
    // keeps its value.
    void clear();
    // Waits for a running folder load first; an empty pointer for an index outside the list.
    std::shared_ptr<lut> get_lut(int index);
    std::shared_ptr<lut> get_active_lut();

    // One preview pixel of a w-wide image, scaled by 320 / w on both axes. Positions outside the
    // image (w 0, x >= w) or the buffer do nothing.
    void fetch_preview(unsigned x, unsigned y, unsigned w, unsigned h, std::uint8_t& r, std::uint8_t& g,
                       std::uint8_t& b);
    void store_preview(unsigned x, unsigned y, unsigned w, unsigned h, std::uint8_t r, std::uint8_t g, std::uint8_t b);

    static std::string get_cache_filename(const std::string& source_path);

private:
    // Byte offset of a preview pixel, or -1 outside.
    static long preview_offset(unsigned x, unsigned y, unsigned w);
    void release_all_locked();
};

} // namespace orvo::color
