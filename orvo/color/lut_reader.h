// Pieces of the line reader shared by lut::load_slow and lut::load_size_slow. Internal to the
// colour module; any thread.
#pragma once

#include <istream>
#include <string_view>

#include "orvo/color/lut.h"

namespace orvo::color::lut_reader {

enum class size_search { found, none, invalid };

// Reads lines up to and including the first one holding "LUT_3D_SIZE". found: l.size holds N (kept
// from before when the line has no digit; 0 possible) and the step tables follow it. invalid: the
// number has trailing text or is above 256 (logged; l unchanged). none: no size line.
size_search search_size(lut& l, std::istream& in);

// Up to three values of a data line whose leading white space is gone; returns their count.
// Words starting with N or n (and I or i with three characters left) count as 0, as do parsed
// infinities and NaN.
int parse_values(std::string_view line, float out[3]);

} // namespace orvo::color::lut_reader
