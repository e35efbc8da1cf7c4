// The render system's own `.cube` readers (3D and 1D tables into RGBA or RGB floats) and its side
// of the LUT cache file (orvo/color/lut_cache.h): payloads of N^3 x channels floats. Any thread;
// nothing here throws. Numbers are read without the C locale.
#pragma once

#include <cstddef>
#include <string>

#include "orvo/system/lut_desc.h"

namespace orvo::system {

// The readers follow the colour module's line rule (orvo/color/cube_table_parser.h), so they read
// a file as the same table or refuse it for the same reason, with one error line.
//
// The size probe: the first size line ("LUT_1D_SIZE" or "LUT_3D_SIZE" opening a line, then the
// number and white space or a "#" comment only), read up to the first entry, or a valid cache (3D).
// False for a path that is no regular file (a FIFO is never opened), no size line, a malformed
// size, a 3D size above 256, a file too short or far too large for its entries and whatever the
// line rule refuses before the first entry. Lines are read up to a megabyte; longer ones are
// skipped without being held.
bool load_lut_size_slow(const char* path, std::size_t& size, enum lut_desc::type& type, int channels, bool use_cache);
// The N entries of a 1D file into out (N x channels floats; 1.0 as the fourth); true when all were
// read and the file holds no more. The size line must still give N.
bool load_lut_slow_1d(const char* path, std::size_t N, int channels, float* out);
// The N^3 entries of a 3D file into out (N^3 x channels floats), from the cache when allowed and
// valid; writes the cache after a full parse when none exists. Refuses as the 1D reader does.
bool load_lut_slow_3d(const char* path, bool use_cache, std::size_t N, int channels, float* out);

std::string get_lut_cache_filename(const char* source_path);
void create_lut_cache(const char* cache_path, const char* source_path, std::size_t N, int channels, const float* table);
// N of a valid cache of `channels` floats per entry, 0 otherwise.
std::size_t read_lut_cache_size(const char* cache_path, const char* source_path, int channels);
bool read_lut_cache(const char* cache_path, const char* source_path, std::size_t N, int channels, float* out);

} // namespace orvo::system
