/*
 * Replaces the SDR handle list with the handles of one built-in preset, walking its records from
 * the top of the scale down until the first invalid one; an index out of range is logged and
 * changes nothing.
 */
#include "orvo/core/logger.h"
#include "standalone/false_color.h"
#include "standalone/presets.h"

namespace hyc {

void false_color::load_legacy_preset(int index) {
    if (index < 0 || index >= legacy_preset_count) {
        orvo::core::log()->error("false_color::load_legacy_preset: preset index out of range ({}, 0..{})", index,
                                 legacy_preset_count - 1);
        return;
    }
    const preset& p = preset_arr[static_cast<std::size_t>(index)];
    const bool all_sharp = (legacy_sharp_mask >> index) & 1u;
    forget_handles();
    sdr_indicators.clear();
    for (int k = 0; k < legacy_preset_records; ++k) {
        const preset_record& rec = p[static_cast<std::size_t>(k)];
        if (rec.valid == 0.0f) {
            break;
        }
        // The bound is tested first, so a preset using all 15 records is not read past its end.
        const bool last = k + 1 == legacy_preset_records || p[static_cast<std::size_t>(k) + 1].valid == 0.0f;
        indicator_data h;
        h.pos = rec.pos * 100.0f;
        h.locked = k == 0 || last;
        h.rgba = {rec.rgba[0], rec.rgba[1], rec.rgba[2], rec.rgba[3]};
        h.grayscale_down = rec.grayscale_down != 0.0f;
        // A record describes only the range below it, so this side comes from the record above.
        h.grayscale_up = k > 0 && p[static_cast<std::size_t>(k) - 1].grayscale_down != 0.0f;
        h.sharp_up = false;
        h.sharp_down = rec.sharp_down != 0.0f || all_sharp;
        sdr_indicators.push_back(h);
    }
}

} // namespace hyc
