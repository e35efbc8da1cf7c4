/*
 * Builds the tick tables of the scale and turns a position on the scale into text. A table lists
 * pairs of position, in percent of the strip height, and label, from the top down; an empty label
 * marks a plain tick. The tables are filled during static initialisation, so static initialisers
 * elsewhere must not rely on them. get_scale_values picks a table by type, while
 * get_scale_value_label works in the other direction, from percent to the unit of the scale, with
 * the inverse transfer functions for PQ and HLG.
 */
#include "standalone/scale_ticks.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include <glm/vec3.hpp>

#include "orvo/color/transfer_functions.h"
#include "orvo/core/logger.h"

namespace hyc {

namespace tf = orvo::color::transfer_functions;

namespace {

// Code values k = top, then multiples of `step` down to 0; labels on every other multiple.
scale_tick_table code_value_table(int top, int step, std::initializer_list<const char*> labels) {
    // `labels` must hold one text for `top` plus one for each even multiple of `step` below it,
    // since the iterator is not checked against the end. For 255 and 16 that is 9.
    scale_tick_table table;
    auto label = labels.begin();
    const auto position = [top](int k) {
        return static_cast<float>(static_cast<double>(k) * 100.0 / static_cast<double>(top));
    };
    table.emplace_back(position(top), *label++);
    // Starts at the largest multiple below `top`: 240 for 255 and 16. When `top` is itself a
    // multiple, as with 700 and 50, one step is taken off to give 650, or the top would appear
    // twice.
    for (int k = top - top % step - (top % step == 0 ? step : 0); k >= 0; k -= step) {
        const bool labelled = (k / step) % 2 == 0;
        table.emplace_back(position(k), labelled ? *label++ : "");
    }
    return table;
}

scale_tick_table make_ire() {
    static const char* const labels[] = {"90", "80", "70", "60", "50", "40", "30", "20", "10"};
    scale_tick_table table;
    for (int p = 100; p >= 0; p -= 5) {
        // The two ends stay unlabelled. For the rest, p = 70 picks labels[2], which is "70".
        const bool labelled = p != 100 && p != 0 && p % 10 == 0;
        table.emplace_back(static_cast<float>(p), labelled ? labels[(90 - p) / 10] : "");
    }
    return table;
}

scale_tick_table make_nits_pq() {
    const std::pair<float, const char*> points[] = {
        {10000.0f, "10k"}, {4000.0f, "4k"}, {2000.0f, "2k"}, {1000.0f, "1k"}, {600.0f, "600"},
        {300.0f, "300"},   {100.0f, "100"}, {48.0f, "48"},   {10.0f, "10"},   {0.0f, "0"}};
    scale_tick_table table;
    for (const auto& [nits, label] : points) {
        // Ticks are spaced by PQ signal, not by nits, so 10000 lands at 100 and the dark values
        // get a large share of the strip.
        table.emplace_back(tf::linear_nits_to_pq(nits) * 100.0f, label);
    }
    return table;
}

scale_tick_table make_nits_hlg() {
    const float nits[] = {1000, 900, 800,  700,  600,  500,  400,  300,  200,  100,  90,   80, 70,
                          60,   48,  40,   30,   20,   10,   9,    8,    7,    6,    5,    4,  3,
                          2,    1,   0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0};
    scale_tick_table table;
    for (float n : nits) {
        // Exact float comparison works here because the values come from the same literals. Only
        // powers of ten and 0 are labelled.
        const char* label = n == 1000.0f  ? "1k"
                            : n == 100.0f ? "100"
                            : n == 10.0f  ? "10"
                            : n == 1.0f   ? "1"
                            : n == 0.0f   ? "0"
                                          : "";
        table.emplace_back(tf::display_linear_nits_to_hlg_signal(glm::vec3(n), 1.0f).x * 100.0f, label);
    }
    return table;
}

// Returned for an invalid type, so callers can dereference the result without a null test and
// simply find no ticks.
const scale_tick_table empty_table;

} // namespace

const scale_tick_table ire_values = make_ire();
const scale_tick_table bit8_values =
    code_value_table(255, 16, {"255", "224", "192", "160", "128", "96", "64", "32", "0"});
const scale_tick_table bit10_values =
    code_value_table(1023, 64, {"1023", "896", "768", "640", "512", "384", "256", "128", "0"});
const scale_tick_table mv_values = code_value_table(700, 50, {"700", "600", "500", "400", "300", "200", "100", "0"});
const scale_tick_table nit_values = make_nits_pq();
const scale_tick_table nit_values_hlg = make_nits_hlg();

const scale_tick_table* get_scale_values(scale_type type) {
    // Indexed by scale_type, so the order must match the enumerators.
    static const scale_tick_table* const tables[scale_type_count] = {&ire_values, &bit8_values, &bit10_values,
                                                                     &mv_values,  &nit_values,  &nit_values_hlg};
    if (type < 0 || type >= scale_type_count) {
        orvo::core::log()->error("get_scale_values: scale type out of range ({})", static_cast<int>(type));
        return &empty_table;
    }
    return tables[type];
}

namespace {

// `v` truncated towards zero, then `suffix`. Within the int range as "%d"; beyond it, where every
// float is whole, in the shortest scientific form that reads back as the same float ("1e+35"), so a
// stored custom bound is never shown cut to the int range. NaN writes 0.
void write_whole(float v, const char* suffix, char* buffer, std::size_t size) {
    if (std::isnan(v)) {
        v = 0.0f;
    }
    // 2147483648 is the first float beyond the int range, and casting it would be undefined.
    // Smaller values lose their fraction: 12.9 is written as 12.
    if (std::fabs(v) < 2147483648.0f) {
        std::snprintf(buffer, size, "%d%s", static_cast<int>(v), suffix);
        return;
    }
    // std::to_chars writes no terminator. The zeroed array, with its last byte held back, supplies
    // it.
    char text[32] = {};
    std::to_chars(text, text + sizeof text - 1, v, std::chars_format::scientific);
    std::snprintf(buffer, size, "%s%s", text, suffix);
}

void write_nits(float n, char* buffer, std::size_t size) {
    // Small values keep two decimals, so 0.5 reads "0.50" while 48.3 reads "48". NaN fails this
    // test and ends up as 0 in write_whole.
    if (n < 10.0f) {
        std::snprintf(buffer, size, "%.2f", static_cast<double>(n));
    } else {
        write_whole(n, "", buffer, size);
    }
}

} // namespace

// `x` is a position in percent: 50 gives "127" in 8 bit, "511" in 10 bit and "350" in mV. An
// unknown type leaves the buffer unchanged, so the caller should initialise it.
void get_scale_value_label(scale_type type, float x, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    switch (type) {
    case scale_ire: write_whole(x, "%", buffer, size); break;
    case scale_8bit: write_whole(x * 255.0f / 100.0f, "", buffer, size); break;
    case scale_10bit: write_whole(x * 1023.0f / 100.0f, "", buffer, size); break;
    case scale_mv: write_whole(x * 700.0f / 100.0f, "", buffer, size); break;
    case scale_pq: write_nits(tf::pq_to_linear_nits(x / 100.0f), buffer, size); break;
    case scale_hlg: {
        const float s = x / 100.0f;
        write_nits(tf::hlg_signal_to_display_linear_nits(glm::vec3(s), 1.0f).x, buffer, size);
        break;
    }
    default: break;
    }
}

} // namespace hyc
