/*
 * The text is checked against the limits, parsed into a property tree and copied out in a fixed
 * order: opacity, mode, then sliders. Errors travel as ptree_error exceptions from the small typed
 * getters to the single catch, which logs them and returns false. Values are stored as soon as
 * they are read, so a late error can leave new settings beside a partly filled slider list.
 */
#include "standalone/legacy_preset_file.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <fmt/format.h>

#include "orvo/core/logger.h"
#include "standalone/preset_file.h"

namespace pt = boost::property_tree;

namespace hyc {
namespace {

template <typename T>
T as(const pt::ptree& node) {
    // The classic locale makes "0.5" parse with a point whatever the user's locale is. Text that
    // does not convert completely throws ptree_bad_data.
    const T value = node.get_value<T>(
        pt::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>(std::locale::classic()));
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value))
            throw pt::ptree_bad_data("non-finite number", node.data());
    }
    return value;
}

template <typename T>
T get(const pt::ptree& tree, const char* key) {
    // A missing key throws, which makes the value mandatory, unlike plugin_version with its
    // fallback.
    return as<T>(tree.get_child(key));
}

} // namespace

bool read_legacy_preset_text(const char* text, std::vector<indicator_data>& sdr, false_color_settings& settings,
                             preset_mends* mends) {
    try {
        // The limits of every preset reader, before the parser sees the text.
        std::size_t length = 0;
        if (const std::string refusal = preset_text_refusal(text, length); !refusal.empty())
            throw pt::ptree_error(refusal);
        std::istringstream in(std::string(text ? text : "", length));
        pt::ptree root;
        pt::read_json(in, root);

        orvo::core::log()->debug("false_color::import_legacy_preset preset from version: {}",
                                 root.get<std::string>("plugin_version", "unknown"));
        // Values the panel cannot show: a level takes the nearest valid value, a mode the default.
        const float opacity = get<float>(root, "transparency");
        settings.opacity = std::clamp(opacity, 0.0f, 1.0f);
        if (mends && settings.opacity != opacity)
            mends->notes.push_back(fmt::format("transparency {} -> {}", opacity, settings.opacity));
        const int mode = get<int>(root, "saturation");
        settings.mode = mode >= 0 && mode < mode_count ? mode : 0;
        if (mends && settings.mode != mode)
            mends->notes.push_back(fmt::format("saturation {} -> {}", mode, settings.mode));

        // Array elements have empty keys in a property tree and cannot be indexed, so their
        // addresses are collected once. They point into `root`, which must stay unchanged while
        // they are used.
        std::vector<const pt::ptree*> values;
        for (const auto& [key, node] : root.get_child("sliders")) {
            values.push_back(&node);
            if (values.size() == static_cast<std::size_t>(legacy_max_sliders) * 8)
                break;
        }
        const auto element = [&](std::size_t i) -> const pt::ptree& { return *values[i]; };

        sdr.clear();
        // Only complete groups of eight count: 20 values give two sliders and the last four are
        // ignored.
        for (std::size_t k = 0; k < static_cast<std::size_t>(legacy_max_sliders) && 8 * k + 8 <= values.size(); ++k) {
            // Layout from `base`: +0 position as 0..1, +1 to +4 RGBA, +5 sharp below, +6 grey
            // below, +7 enabled.
            const std::size_t base = 8 * k;
            const float p = as<float>(element(base));
            const glm::vec4 rgba{as<float>(element(base + 1)), as<float>(element(base + 2)),
                                 as<float>(element(base + 3)), as<float>(element(base + 4))};
            const bool sharp_down = as<bool>(element(base + 5));
            const bool grayscale_down = as<bool>(element(base + 6));
            const float enabled = as<float>(element(base + 7));
            // base - 2 is the previous slider's +6 flag. The range between two handles belongs to
            // both, so grey below one is grey above the next.
            const bool previous_grey = k >= 1 && as<bool>(element(base - 2));
            // The first disabled slider ends the list. Its fields are already converted by then,
            // so a malformed one still fails the import.
            if (enabled == 0.0f)
                break;
            // The last slider read is locked: the fifteenth, one with no complete slider after it, or one
            // whose successor is disabled.
            const bool last = k == static_cast<std::size_t>(legacy_max_sliders) - 1 || base + 16 > values.size() ||
                              as<float>(element(base + 15)) == 0.0f;
            indicator_data h;
            h.pos = p * 100.0f;
            // A finite input can overflow here: 1e37 times 100 exceeds the float range. Without
            // this test the clamp would quietly turn it into 100.
            if (!std::isfinite(h.pos))
                throw pt::ptree_bad_data("slider position out of range", element(base).data());
            if (h.pos < 0.0f || h.pos > 100.0f) {
                h.pos = std::clamp(h.pos, 0.0f, 100.0f);
                if (mends)
                    ++mends->positions;
            }
            // Both ends of the scale stay fixed. With 16 values, the slider at base 8 is last
            // because 8 + 16 exceeds 16.
            h.locked = k == 0 || last;
            h.rgba = rgba;
            h.grayscale_up = previous_grey;
            h.grayscale_down = grayscale_down;
            h.sharp_down = sharp_down;
            sdr.push_back(h);
        }
        return true;
    } catch (const pt::ptree_error& e) {
        orvo::core::log()->error("false_color::import_legacy_preset {}", e.what());
        return false;
    }
}

} // namespace hyc
