// Tick tables of the six scale labellings and the value label of a scale position.
// The tables are built during static initialisation and never change: read from any thread.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "standalone/false_color_types.h"

namespace hyc {

// {position in per cent, label ("" for an unlabelled tick)}, from the top of the scale down.
using scale_tick_table = std::vector<std::pair<float, const char*>>;

extern const scale_tick_table ire_values;
extern const scale_tick_table bit8_values;
extern const scale_tick_table bit10_values;
extern const scale_tick_table mv_values;
extern const scale_tick_table nit_values;
extern const scale_tick_table nit_values_hlg;

// The table of `type`. A type outside 0..5 logs one line and gives an empty table (never null).
const scale_tick_table* get_scale_values(scale_type type);

// Writes the value of scale position `x` (per cent) in the unit of `type` into `buffer` (at most
// `size` bytes, snprintf rules). A type outside 0..5 leaves the buffer as it was.
void get_scale_value_label(scale_type type, float x, char* buffer, std::size_t size);

} // namespace hyc
