/*
 * Builds the default handle lists, owns the scale font's loader and turns the active list into the
 * mapping table. The mode in the settings picks the list on every call, and both table builds
 * first drop the handle indices if that list has changed. The float build does the work and stores
 * the moved indices; the packed one converts its result.
 */
#include "standalone/false_color.h"

#include <array>

#include "orvo/color/transfer_functions.h"

namespace hyc {

namespace tf = orvo::color::transfer_functions;

std::vector<indicator_data> default_sdr_indicators() {
    struct row {
        float pos;
        bool locked;
        float r, g, b;
        bool grayscale_up, grayscale_down;
    };
    // Positions ascend from 0 to 100. Each grayscale_up row is followed by its grayscale_down
    // partner: 4 to 38, 42 to 52 and 56 to 97.
    constexpr row rows[] = {
        {0.0f, true, 0.63f, 0.24f, 0.71f, false, false}, {2.5f, false, 0.63f, 0.24f, 0.71f, false, false},
        {4.0f, false, 0.0f, 0.0f, 1.0f, true, false},    {38.0f, false, 0.29f, 0.29f, 0.29f, false, true},
        {42.0f, false, 0.0f, 1.0f, 0.0f, true, false},   {52.0f, false, 0.48f, 0.48f, 0.48f, false, true},
        {56.0f, false, 1.0f, 0.36f, 0.36f, true, false}, {97.0f, false, 0.67f, 0.67f, 0.67f, false, true},
        {99.0f, false, 1.0f, 1.0f, 0.0f, false, false},  {100.0f, true, 1.0f, 0.0f, 0.0f, false, false},
    };
    std::vector<indicator_data> list;
    list.reserve(std::size(rows));
    for (const row& r : rows) {
        indicator_data h;
        h.pos = r.pos;
        h.locked = r.locked;
        h.rgba = {r.r, r.g, r.b, 1.0f};
        h.grayscale_up = r.grayscale_up;
        h.grayscale_down = r.grayscale_down;
        h.sharp_down = true;
        list.push_back(h);
    }
    return list;
}

std::vector<indicator_data> default_hdr_indicators() {
    struct row {
        float nits;
        bool locked;
        float r, g, b;
        bool grayscale_up, sharp_up;
        std::int32_t ind_id;
    };
    // Rows are given in nits and converted below to positions on a 0 to 100 PQ scale: 1000 nits
    // lands near 75, 10000 at 100.
    constexpr row rows[] = {
        {0.0f, true, 0.0f, 0.0f, 0.0f, true, false, -1},     {203.0f, true, 0.3f, 1.0f, 0.3f, false, false, 0},
        {450.0f, false, 0.3f, 1.0f, 0.3f, false, false, -1}, {600.0f, false, 0.9f, 0.9f, 0.3f, false, true, -1},
        {1000.0f, true, 1.0f, 0.0f, 0.0f, false, false, 1},  {10000.0f, true, 1.0f, 0.0f, 0.0f, false, false, -1},
    };
    std::vector<indicator_data> list;
    list.reserve(std::size(rows));
    for (const row& r : rows) {
        indicator_data h;
        // The black handle sits at 0 itself, not at PQ(0).
        h.pos = r.nits == 0.0f ? 0.0f : tf::linear_nits_to_pq(r.nits) * 100.0f;
        h.locked = r.locked;
        h.rgba = {r.r, r.g, r.b, 1.0f};
        h.grayscale_up = r.grayscale_up;
        h.sharp_up = r.sharp_up;
        h.ind_id = r.ind_id;
        list.push_back(h);
    }
    return list;
}

false_color::false_color() : sdr_indicators(default_sdr_indicators()), hdr_indicators(default_hdr_indicators()) {}

false_color::~false_color() { release(); }

bool false_color::init(bool cpu_only) {
    // An existing loader is kept, so a repeated call loads into the same object; after a release a
    // new one is made.
    if (!font) {
        font = std::make_unique<CustomFontLoader>(&font_Futura(), 0.0f, 1.0f);
    }
    return font->init(burn_in_atlas_width, burn_in_atlas_height, burn_in_font_data(), 4, !cpu_only);
}

void false_color::release() {
    if (font) {
        font->release();
        font.reset();
    }
}

std::vector<indicator_data>& false_color::active_indicators(const false_color_settings& settings) {
    return settings.mode == mode_hdr ? hdr_indicators : sdr_indicators;
}

std::vector<indicator_data>& false_color::followed_list(const false_color_settings& settings) {
    const std::int32_t list = settings.mode == mode_hdr ? 1 : 0;
    if (followed != list) {
        // The first call finds -1 and only records the list, so indices set before it survive.
        // Later switches drop them, since an index into one list means nothing in the other.
        if (followed >= 0) {
            forget_handles();
        }
        followed = list;
    }
    return active_indicators(settings);
}

void false_color::forget_handles() {
    selected = -1;
    added = -1;
}

void false_color::process(const false_color_settings& settings, float* out) {
    // Must come before the indices are copied, because it may reset them to -1.
    std::vector<indicator_data>& list = followed_list(settings);
    std::array<std::int32_t, 2> follow{selected, added};
    // The build prunes and sorts the list, so both indices travel with it and are stored back to
    // keep pointing at the same handles.
    process_false_color(list, settings, out, follow);
    selected = follow[0];
    added = follow[1];
}

void false_color::process(const false_color_settings& settings, unsigned int* out) {
    std::array<float, mapping_floats> table{};
    // Goes through the float build, so this overload also prunes the list and moves the indices.
    process(settings, table.data());
    for (int i = 0; i < mapping_entries; ++i) {
        // Four floats make one entry: entry 2 reads floats 8 to 11.
        out[i] = pack_mapping_entry(table.data() + i * 4);
    }
}

} // namespace hyc
