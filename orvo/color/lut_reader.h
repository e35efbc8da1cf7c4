// Pieces of the line reader shared by lut::load_slow and lut::load_size_slow. Internal to the
// colour module; any thread.
#pragma once

#include <string>
#include <string_view>

#include "orvo/color/lut.h"
#include "orvo/color/cube_line_reader.h"

namespace orvo::color::lut_reader {

enum class size_search { found, invalid };

// Reads lines up to and including the first one that opens with "LUT_3D_SIZE". found: l.size holds
// N (1..256) and the step tables follow it. invalid: there is no size line, its number is missing,
// negative, 0, above 256 or followed by text other than a comment, or a line before it declares a
// 1D shaper table (which these readers do not apply and must not read as 3D entries), an input
// domain other than 0..1 or holds a keyword in other letter case; one error line prefixed by `who`,
// l unchanged.
size_search search_size(lut& l, cube_line_reader& in, std::string_view who);

// For a line of the table part or after it that is no data line (leading white space gone): false,
// with one error line, when it refuses the file: a 1D shaper table, an input domain other than 0..1
// or a keyword in other letter case.
bool table_line_ok(std::string_view line, std::string_view who, const std::string& path);

// Frees the table and sets N to 0: what a failed load leaves, so lookups refuse.
void drop_table(lut& l);

// Up to three values of a data line whose leading white space is gone; returns their count.
// Words starting with N or n (and I or i with three characters left) count as 0, as do parsed
// infinities and NaN.
int parse_values(std::string_view line, float out[3]);

} // namespace orvo::color::lut_reader
