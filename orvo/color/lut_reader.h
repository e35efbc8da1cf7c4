// Pieces shared by the colour module's `.cube` readers (lut::load_slow, lut::load_size_slow and
// lut::load_mmap). Internal to the colour module; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvo/color/cube_table_parser.h"
#include "orvo/color/lut.h"

namespace orvo::color::lut_reader {

// What every reader opens with: `file` into l.path, the debug line "{who}: loading file {}" and,
// when `use_cache` is set and the cache file exists, the cache with its debug lines. True when the
// cache was taken; `cache` receives the cache file's name.
bool take_cache(lut& l, const std::string& file, bool use_cache, std::string_view who, std::string& cache);

// At the size line: N and the step tables into `l`, then, when the `rest_bytes` after the line suit
// N^3 entries, the table allocated and given to the parser. False when the parser refused.
bool start_table(lut& l, cube_table_parser& parser, std::uint64_t rest_bytes);

// Frees the table and sets N to 0: what a failed load leaves, so lookups refuse.
void drop_table(lut& l);

} // namespace orvo::color::lut_reader
