// Pieces of the line reader shared by lut::load_slow and lut::load_size_slow. Internal to the
// colour module; any thread.
#pragma once

#include <cstdint>
#include <istream>
#include <string_view>

#include "orvo/color/lut.h"

namespace orvo::color::lut_reader {

enum class size_search { found, none, invalid };

// Reads lines up to and including the first one holding "LUT_3D_SIZE". found: l.size holds N (kept
// from before when the line has no digit; 0 possible) and the step tables follow it. invalid: the
// number is negative, has trailing text or is above 256, or a "LUT_1D_SIZE" line came first (a 1D
// shaper table, which this reader does not apply and must not read as 3D entries); logged, l
// unchanged. none: no size line.
size_search search_size(lut& l, std::istream& in);

// True for a line (leading white space gone) that declares a 1D table.
bool declares_1d_table(std::string_view line);

// Fewest bytes that hold `rows` data lines ("0 0 0" and a line feed each, the last without one).
inline std::uint64_t min_table_bytes(std::uint64_t rows) { return rows == 0 ? 0 : rows * 6 - 1; }

// Frees the table and sets N to 0: what a failed load leaves, so lookups refuse.
void drop_table(lut& l);

// Up to three values of a data line whose leading white space is gone; returns their count.
// Words starting with N or n (and I or i with three characters left) count as 0, as do parsed
// infinities and NaN.
int parse_values(std::string_view line, float out[3]);

} // namespace orvo::color::lut_reader
