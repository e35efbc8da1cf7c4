#include "standalone/mapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orvo/color/transfer_functions.h"
#include "orvo/core/debug_assert.h"
#include "orvo/core/logger.h"

namespace hyc {

namespace tf = orvo::color::transfer_functions;

namespace {

// Scale position of entry i: 1023 steps over 0..100.
float entry_position(int i) { return static_cast<float>(i) * 100.0f / 1023.0f; }

// Float table bound to an int in -2..1026 so the conversion is defined; NaN gives the fallback.
int bounded_trunc(float v, int nan_value) {
    if (std::isnan(v)) {
        return nan_value;
    }
    return static_cast<int>(std::clamp(v, -2.0f, 1026.0f));
}

float clamp01(float t) {
    if (t > 1.0f) {
        return 1.0f;
    }
    return t < 0.0f ? 0.0f : t;
}

// get_range over precomputed range starts for ascending positions x: the range index only moves
// up, so a cursor replaces the scan per entry. NaN starts sort first and hold no position.
class range_cursor {
public:
    explicit range_cursor(const std::vector<float>& starts) : starts_(starts) {
        const std::size_t ranges = starts.size() - 1;
        while (k_ < ranges && std::isnan(starts[k_])) {
            ++k_;
        }
    }

    // The last range whose start is at most x, or 0 when x lies below every range.
    int find(float x) {
        const std::size_t ranges = starts_.size() - 1;
        if (k_ >= ranges) {
            return 0;
        }
        while (k_ + 1 < ranges && x >= starts_[k_ + 1]) {
            ++k_;
        }
        return x >= starts_[k_] ? static_cast<int>(k_) : 0;
    }

private:
    const std::vector<float>& starts_;
    std::size_t k_ = 0;
};

void build_handle_part(const std::vector<indicator_data>& list, const false_color_settings& settings, float* out) {
    std::vector<float> starts(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
        starts[k] = settings.mode == mode_hdr ? effective_position(settings, list[k]) : list[k].pos;
    }
    const float grey_scale =
        settings.mode == mode_hdr ? 1.0f / tf::linear_nits_to_pq(white_level_nits(settings.white_level_idx)) : 1.0f;
    range_cursor ranges(starts);
    for (int i = 0; i < mapping_entries; ++i) {
        const int k = ranges.find(entry_position(i));
        const indicator_data& lo = list[static_cast<std::size_t>(k)];
        const indicator_data& hi = list[static_cast<std::size_t>(k) + 1];
        float* e = out + i * 4;
        if (lo.grayscale_up || hi.grayscale_down) {
            const float v = settings.mode == mode_hdr ? (static_cast<float>(i) * grey_scale) / 1023.0f
                                                      : static_cast<float>(i) / 1023.0f;
            e[0] = e[1] = e[2] = v;
            e[3] = lo.rgba.a;
        } else if (lo.sharp_up) {
            std::memcpy(e, &lo.rgba[0], sizeof(float) * 4);
        } else if (hi.sharp_down) {
            std::memcpy(e, &hi.rgba[0], sizeof(float) * 4);
        } else {
            // Range search uses 1023 steps, the gradient positions scaled by 10.24.
            const float a = lo.pos * 1024.0f / 100.0f;
            const float b = hi.pos * 1024.0f / 100.0f;
            const float t = b == a ? 1.0f : clamp01((static_cast<float>(i) - a) / (b - a));
            for (int c = 0; c < 4; ++c) {
                e[c] = lo.rgba[c] * (1.0f - t) + hi.rgba[c] * t;
            }
        }
    }
}

void apply_custom_range(const false_color_settings& settings, float* out) {
    const float a = settings.custom_min * 1024.0f / 100.0f;
    const float b = settings.custom_max * 1024.0f / 100.0f;
    if (std::isnan(a) || std::isnan(b)) {
        return;
    }
    const int first = bounded_trunc(a, 0);
    const int last = bounded_trunc(b, 0);
    if (first >= last) {
        return;
    }
    for (int e = std::max(first, 0); e < std::min(last, mapping_entries); ++e) {
        const float t = clamp01((static_cast<float>(e) - a) / (b - a));
        for (int c = 0; c < 4; ++c) {
            out[e * 4 + c] = settings.custom_min_rgba[c] * (1.0f - t) + settings.custom_max_rgba[c] * t;
        }
    }
}

// In place, so entries below j are already blurred when j is computed; alpha is kept. Each tap
// adds its entry divided by the window size; every entry's quotient is computed once, before and
// again after the entry is blurred, and summed in the tap order.
void apply_blur(int radius, float* out) {
    const int n = std::min(radius, mapping_entries - 1);
    const float div = static_cast<float>(2 * n + 1);
    std::array<std::array<float, 3>, mapping_entries> share{};
    for (int j = 0; j < mapping_entries; ++j) {
        for (int c = 0; c < 3; ++c) {
            share[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)] = out[j * 4 + c] / div;
        }
    }
    for (int j = 0; j < mapping_entries; ++j) {
        float sum[3] = {0.0f, 0.0f, 0.0f};
        for (int k = j - n; k <= j + n; ++k) {
            const std::array<float, 3>& q = share[static_cast<std::size_t>(std::clamp(k, 0, mapping_entries - 1))];
            sum[0] += q[0];
            sum[1] += q[1];
            sum[2] += q[2];
        }
        std::memcpy(out + j * 4, sum, sizeof sum);
        for (int c = 0; c < 3; ++c) {
            share[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)] = sum[c] / div;
        }
    }
}

} // namespace

float effective_position(const false_color_settings& settings, const indicator_data& handle) {
    if (settings.mode != mode_hdr || handle.locked) {
        return handle.pos;
    }
    const float white = white_level_nits(settings.white_level_idx);
    float n = tf::pq_to_linear_nits(handle.pos / 100.0f);
    n = n < white ? white : std::min(settings.mastering_level, n);
    return tf::linear_nits_to_pq(n) * 100.0f;
}

bool cust_cmp::operator()(const indicator_data& a, const indicator_data& b) const {
    const float pa = effective_position(settings, a);
    const float pb = effective_position(settings, b);
    // A NaN position would break the ordering the sort relies on.
    if (std::isnan(pa) || std::isnan(pb)) {
        return std::isnan(pa) && !std::isnan(pb);
    }
    return pa < pb;
}

namespace {

// Drops the marked handles and sorts the rest. The old places are sorted rather than the handles, with
// the same comparisons, so the order (of equal positions too) is the one sorting the handles gives,
// and each followed place is known afterwards.
void prune_and_sort(std::vector<indicator_data>& list, const false_color_settings& settings,
                    std::span<std::int32_t> follow) {
    std::vector<std::size_t> order;
    order.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!list[i].to_delete) {
            order.push_back(i);
        }
    }
    const cust_cmp less{settings};
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(list[a], list[b]); });

    std::vector<std::int32_t> now_at(list.size(), -1);
    std::vector<indicator_data> sorted;
    sorted.reserve(order.size());
    for (const std::size_t i : order) {
        now_at[i] = static_cast<std::int32_t>(sorted.size());
        sorted.push_back(std::move(list[i]));
    }
    for (std::int32_t& f : follow) {
        f = f >= 0 && static_cast<std::size_t>(f) < list.size() ? now_at[static_cast<std::size_t>(f)] : -1;
    }
    list = std::move(sorted);
}

} // namespace

bool get_range(const false_color_settings& settings, float x, const std::vector<indicator_data>& list, int& lo,
               int& hi) {
    lo = 0;
    hi = 1;
    for (int k = static_cast<int>(list.size()) - 2; k >= 0; --k) {
        const indicator_data& h = list[static_cast<std::size_t>(k)];
        const float p = settings.mode == mode_hdr ? effective_position(settings, h) : h.pos;
        if (x >= p) {
            lo = k;
            hi = k + 1;
            return true;
        }
    }
    return false;
}

void process_false_color(std::vector<indicator_data>& list, const false_color_settings& settings, float* out,
                         std::span<std::int32_t> follow) {
    DEBUG_ASSERT(out != nullptr, orvo::core::OrvoModule, "process_false_color needs a table to write");
    if (out == nullptr) {
        return;
    }
    const float white_pos = tf::linear_nits_to_pq(white_level_nits(settings.white_level_idx)) * 100.0f;
    const float mastering_pos = tf::linear_nits_to_pq(settings.mastering_level) * 100.0f;
    for (indicator_data& h : list) {
        if (h.ind_id == 1) {
            h.pos = mastering_pos;
        } else if (h.ind_id == 0) {
            h.pos = white_pos;
        }
    }
    prune_and_sort(list, settings, follow);

    if (list.size() < 2) {
        std::fill(out, out + mapping_floats, 0.0f);
    } else {
        build_handle_part(list, settings, out);
    }
    if (settings.use_custom_range) {
        apply_custom_range(settings, out);
    }
    if (settings.blur >= 1) {
        apply_blur(settings.blur, out);
    }
}

std::uint32_t pack_mapping_entry(const float* rgba) {
    std::uint32_t packed = 0;
    for (int c = 0; c < 4; ++c) {
        const float v = rgba[c] * 255.0f;
        const std::uint32_t byte = v > 0.0f ? static_cast<std::uint32_t>(std::min(v, 255.0f)) : 0u;
        packed |= byte << (24 - 8 * c);
    }
    return packed;
}

float lp(float x) {
    const float v = std::log(x * 711.1111f) * 1.4427f / 14.0f;
    return clamp01(std::isnan(v) ? 0.0f : v);
}

namespace {

// Log-linear between the anchors at 0, 511, 512 and 1023.
std::array<float, mapping_entries> make_lin_buf() {
    struct anchor {
        int i;
        double v;
    };
    constexpr anchor anchors[] = {{0, 0.0020015636}, {511, 0.27478310}, {512, 0.27577737}, {1023, 15.723694}};
    std::array<float, mapping_entries> buf{};
    for (std::size_t s = 0; s + 1 < std::size(anchors); ++s) {
        const anchor& a = anchors[s];
        const anchor& b = anchors[s + 1];
        for (int i = a.i; i <= b.i; ++i) {
            const double t = static_cast<double>(i - a.i) / (b.i - a.i);
            buf[static_cast<std::size_t>(i)] = static_cast<float>(a.v * std::pow(b.v / a.v, t));
        }
    }
    return buf;
}

} // namespace

const std::array<float, mapping_entries> lin_buf = make_lin_buf();

float get_lin(float x) {
    const float scaled = x * 1023.0f;
    const int k = std::isnan(scaled) ? 0 : static_cast<int>(std::clamp(scaled + 0.5f, 0.0f, 1023.0f));
    if (k == mapping_entries - 1) {
        return lp(lin_buf[1023]);
    }
    const float t = std::isnan(scaled) ? 0.0f : clamp01(scaled - static_cast<float>(k));
    const float a = lp(lin_buf[static_cast<std::size_t>(k)]);
    const float b = lp(lin_buf[static_cast<std::size_t>(k) + 1]);
    return (1.0f - t) * a + t * b;
}

} // namespace hyc
