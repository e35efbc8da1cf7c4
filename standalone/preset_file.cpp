#include "standalone/preset_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string_view>
#include <type_traits>

#include <boost/property_tree/json_parser.hpp>

#include <fmt/format.h>

#include "orvo/core/logger.h"

namespace pt = boost::property_tree;

namespace hyc {
namespace {

template <typename T>
using classic_translator = pt::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>;

// Numbers are written and read in the classic locale, whatever the process's locale is.
template <typename T>
void put(pt::ptree& tree, const char* key, const T& value) {
    tree.put(key, value, classic_translator<T>(std::locale::classic()));
}

template <typename T>
std::optional<T> get(const pt::ptree& tree, const char* key) {
    const auto value = tree.get_optional<T>(key, classic_translator<T>(std::locale::classic()));
    if (!value)
        return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(*value))
            return std::nullopt;
    }
    return *value;
}

template <typename T>
T get_or(const pt::ptree& tree, const char* key, T fallback) {
    return get<T>(tree, key).value_or(fallback);
}

// The value of `key` when it lies in [lo, hi], else `fallback`.
template <typename T>
T get_in(const pt::ptree& tree, const char* key, T lo, T hi, T fallback) {
    const auto value = get<T>(tree, key);
    return value && *value >= lo && *value <= hi ? *value : fallback;
}

int get_mode(const pt::ptree& root) { return get_in(root, "mode", 0, mode_count - 1, 0); }

void note(preset_mends* mends, const char* key, const auto& from, const auto& to) {
    if (mends)
        mends->notes.push_back(fmt::format("{} {} -> {}", key, from, to));
}

std::string_view trim_spaces(std::string_view s) {
    constexpr std::string_view spaces = " \t\n\v\f\r";
    const std::size_t first = s.find_first_not_of(spaces);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(spaces) - first + 1);
}

// The value of a level, with `text` set to it as the notes show it. An integer written with more
// digits than 32 bits hold ("99999999999") is a level out of range, not one that does not convert:
// it reads as the limit of its sign, and `text` keeps it as written.
template <typename T>
std::optional<T> get_number(const pt::ptree& tree, const char* key, std::string& text) {
    const auto value = get<T>(tree, key);
    if (value) {
        text = fmt::format("{}", *value);
        return value;
    }
    if constexpr (std::is_integral_v<T>) {
        const auto raw = tree.get_optional<std::string>(key);
        if (!raw)
            return std::nullopt;
        const std::string_view digits = trim_spaces(*raw);
        const std::size_t sign = !digits.empty() && (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
        if (digits.size() == sign || !std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(sign), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        text = std::string(digits);
        return digits[0] == '-' ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    }
    return std::nullopt;
}

// An enumeration: the value of `key` when it lies in [lo, hi], `fallback` when absent or not
// convertible (more digits than 32 bits hold included: no value of the enumeration is meant),
// else `outside`, noted in `mends`.
template <typename T>
T get_enum(const pt::ptree& tree, const char* key, T lo, T hi, T fallback, T outside, preset_mends* mends) {
    const auto value = get<T>(tree, key);
    if (!value)
        return fallback;
    if (*value >= lo && *value <= hi)
        return *value;
    note(mends, key, *value, outside);
    return outside;
}

template <typename T>
T get_enum(const pt::ptree& tree, const char* key, T lo, T hi, T fallback, preset_mends* mends) {
    return get_enum(tree, key, lo, hi, fallback, fallback, mends);
}

// A level: the value of `key` brought into [lo, hi], noted in `mends` when it lay outside;
// `fallback` when absent or not convertible.
template <typename T>
T get_level(const pt::ptree& tree, const char* key, T lo, T hi, T fallback, preset_mends* mends) {
    std::string text;
    const auto value = get_number<T>(tree, key, text);
    if (!value)
        return fallback;
    const T mended = std::clamp(*value, lo, hi);
    if (mended != *value)
        note(mends, key, text, mended);
    return mended;
}

// The text of `key` when it is a number no float holds: "nan", "inf", or beyond the float range.
std::optional<std::string> non_finite_text(const pt::ptree& tree, const char* key) {
    const auto raw = tree.get_optional<std::string>(key);
    if (!raw)
        return std::nullopt;
    const std::string_view text = trim_spaces(*raw);
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool whole = end == text.data() + text.size();
    if ((error == std::errc::result_out_of_range && whole) || (error == std::errc() && whole && !std::isfinite(value)))
        return std::string(text);
    return std::nullopt;
}

// A bound of the custom range as stored, except what the panel cannot take: no finite number gives
// `fallback`, and a magnitude beyond `preset_max_custom_bound` is brought to it; each noted.
float get_custom_bound(const pt::ptree& tree, const char* key, float fallback, preset_mends* mends) {
    if (const auto value = get<float>(tree, key)) {
        const float mended = std::clamp(*value, -preset_max_custom_bound, preset_max_custom_bound);
        if (mended != *value)
            note(mends, key, *value, mended);
        return mended;
    }
    if (const auto text = non_finite_text(tree, key))
        note(mends, key, *text, fallback);
    return fallback;
}

struct text_shape {
    int depth = 0;          // deepest [ and { nesting
    std::size_t values = 0; // upper bound of the values the parser would make a node of
};

// The shape of a JSON text outside its strings, so a hostile text can exhaust neither the parser's
// stack nor, through millions of nodes, the time of the frame that imports it.
text_shape shape_of(const char* text) {
    text_shape shape;
    int depth = 0;
    bool in_string = false;
    for (const char* p = text; *p; ++p) {
        if (in_string) {
            if (*p == '\\' && p[1])
                ++p;
            else if (*p == '"')
                in_string = false;
        } else if (*p == '"') {
            in_string = true;
        } else if (*p == '[' || *p == '{') {
            shape.depth = std::max(shape.depth, ++depth);
            ++shape.values;
        } else if (*p == ']' || *p == '}') {
            --depth;
        } else if (*p == ',') {
            ++shape.values;
        }
    }
    return shape;
}

std::optional<pt::ptree> parse(const char* text) {
    if (!text)
        return std::nullopt;
    std::size_t length = 0;
    if (const std::string refusal = preset_text_refusal(text, length); !refusal.empty()) {
        orvo::core::log()->error("hyc::deserialize: {}", refusal);
        return std::nullopt;
    }
    try {
        std::istringstream in(std::string(text, length));
        pt::ptree tree;
        pt::read_json(in, tree);
        return tree;
    } catch (const pt::ptree_error&) {
        return std::nullopt;
    }
}

} // namespace

std::string preset_text_refusal(const char* text, std::size_t& length) {
    length = text ? ::strnlen(text, preset_max_bytes + 1) : 0;
    if (length > preset_max_bytes)
        return "preset text larger than " + std::to_string(preset_max_bytes) + " bytes refused";
    if (!text)
        return {};
    const text_shape shape = shape_of(text);
    if (shape.depth > preset_max_depth)
        return "preset text nested deeper than " + std::to_string(preset_max_depth) + " levels refused";
    if (shape.values > preset_max_values)
        return "preset text with more than " + std::to_string(preset_max_values) + " values refused";
    return {};
}

std::string preset_mends::text() const {
    std::string out;
    for (const std::string& n : notes) {
        if (!out.empty())
            out += ", ";
        out += n;
    }
    if (positions > 0) {
        if (!out.empty())
            out += ", ";
        out += fmt::format("{} handle position{} into 0..100", positions, positions == 1 ? "" : "s");
    }
    return out;
}

void log_preset_mends(const preset_mends& mends, const char* reader, const std::string& source) {
    if (!mends.empty())
        orvo::core::log()->warn("{}: {}: mended values the panel cannot show: {}", reader, source, mends.text());
}

pt::ptree ptree_vec4(const glm::vec4& v) {
    pt::ptree p;
    put(p, "r", v.r);
    put(p, "g", v.g);
    put(p, "b", v.b);
    put(p, "a", v.a);
    return p;
}

glm::vec4 ptree_to_vec4(const pt::ptree& p) {
    return {get_or(p, "r", 0.0f), get_or(p, "g", 0.0f), get_or(p, "b", 0.0f), get_or(p, "a", 0.0f)};
}

std::string serialize(const std::vector<indicator_data>& list, const false_color_settings& settings) {
    const bool hdr = settings.mode == mode_hdr;
    pt::ptree ranges;
    for (const indicator_data& h : list) {
        pt::ptree item;
        put(item, "pos", h.pos);
        put(item, "locked", h.locked);
        item.add_child("rgba", ptree_vec4(h.rgba));
        put(item, "grayscale_up", h.grayscale_up);
        put(item, "grayscale_down", h.grayscale_down);
        put(item, "sharp_up", h.sharp_up);
        put(item, "sharp_down", h.sharp_down);
        if (hdr)
            put(item, "ind_id", h.ind_id);
        ranges.push_back({"", item});
    }

    pt::ptree root;
    put(root, "mode", settings.mode);
    if (hdr) {
        put(root, "mastering_level", settings.mastering_level);
        put(root, "white_level_idx", settings.white_level_idx);
    }
    put(root, "opacity", settings.opacity);
    put(root, "blur", settings.blur);
    put(root, "use_custom_range", settings.use_custom_range);
    root.add_child("custom_min_rgba", ptree_vec4(settings.custom_min_rgba));
    root.add_child("custom_max_rgba", ptree_vec4(settings.custom_max_rgba));
    put(root, "custom_min", settings.custom_min);
    put(root, "custom_max", settings.custom_max);
    put(root, "scale_type", static_cast<std::int32_t>(settings.scale_type));
    root.add_child("ranges", ranges);

    std::ostringstream out;
    pt::write_json(out, root, true);
    return out.str();
}

int preset_text_mode(const char* text) {
    const auto tree = parse(text);
    return tree ? get_mode(*tree) : 0;
}

bool deserialize(const char* text, std::vector<indicator_data>& list, false_color_settings& settings,
                 preset_mends* mends) {
    const auto parsed = parse(text);
    if (!parsed)
        return false;
    const pt::ptree& root = *parsed;
    if (const auto ranges = root.get_child_optional("ranges"); ranges && ranges->size() > preset_max_handles) {
        orvo::core::log()->error("hyc::deserialize: preset with {} handles refused (at most {})", ranges->size(),
                                 preset_max_handles);
        return false;
    }
    list.clear();

    settings.mode = get_enum(root, "mode", 0, mode_count - 1, 0, mends);
    const bool hdr = settings.mode == mode_hdr;
    if (hdr) {
        settings.mastering_level =
            get_level(root, "mastering_level", preset_min_mastering, preset_max_mastering, 1000.0f, mends);
        // Every index but 0 and 1 means 300 nits, the index 2 the panel shows.
        settings.white_level_idx =
            get_enum(root, "white_level_idx", 0, preset_max_white_level_idx, 1, preset_max_white_level_idx, mends);
    }
    settings.opacity = get_level(root, "opacity", 0.0f, 1.0f, 1.0f, mends);
    settings.blur = get_level(root, "blur", 0, preset_max_blur, 0, mends);
    settings.use_custom_range = get_or(root, "use_custom_range", false);

    const auto min_rgba = root.get_child_optional("custom_min_rgba");
    if (!min_rgba)
        return false;
    settings.custom_min_rgba = ptree_to_vec4(*min_rgba);
    const auto max_rgba = root.get_child_optional("custom_max_rgba");
    if (!max_rgba)
        return false;
    settings.custom_max_rgba = ptree_to_vec4(*max_rgba);
    // Each end of the range bounds the other's slider, so the bottom may not lie above the top.
    settings.custom_min = get_custom_bound(root, "custom_min", 40.0f, mends);
    settings.custom_max = get_custom_bound(root, "custom_max", 70.0f, mends);
    if (settings.custom_min > settings.custom_max) {
        note(mends, "custom_min", settings.custom_min, settings.custom_max);
        settings.custom_min = settings.custom_max;
    }
    settings.scale_type = static_cast<scale_type>(get_enum(root, "scale_type", 0, scale_type_count - 1, 0, mends));

    const auto ranges = root.get_child_optional("ranges");
    if (!ranges)
        return false;
    std::size_t unknown_ids = 0;
    for (const auto& [key, item] : *ranges) {
        indicator_data h;
        // A handle off the scale could be neither seen nor deleted. Handles are counted, not listed.
        preset_mends handle;
        h.pos = get_level(item, "pos", 0.0f, 100.0f, 0.0f, &handle);
        if (mends && !handle.notes.empty())
            ++mends->positions;
        h.locked = get_or(item, "locked", false);
        const auto rgba = item.get_child_optional("rgba");
        if (!rgba)
            return false;
        h.rgba = ptree_to_vec4(*rgba);
        h.grayscale_up = get_or(item, "grayscale_up", false);
        h.grayscale_down = get_or(item, "grayscale_down", false);
        h.sharp_up = get_or(item, "sharp_up", false);
        h.sharp_down = get_or(item, "sharp_down", false);
        handle.notes.clear();
        h.ind_id = hdr ? get_enum(item, "ind_id", -1, 1, -1, &handle) : -1;
        unknown_ids += handle.notes.size();
        list.push_back(h);
    }
    if (mends && unknown_ids > 0)
        mends->notes.push_back(fmt::format("ind_id of {} handle{} -> -1", unknown_ids, unknown_ids == 1 ? "" : "s"));
    return true;
}

} // namespace hyc
