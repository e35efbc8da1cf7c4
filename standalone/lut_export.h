// 3D LUT texts of a finished 1024-entry mapping: ".cube" (any size 2..256) and ".vlt" (17 points
// per side, 12-bit levels). Every voxel is reduced to a table index with the pass's measure of the
// mode. Calling thread; the functions keep no state.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "standalone/mapping.h"

namespace hyc {

inline constexpr int lut_min_size = 2;
inline constexpr int lut_max_size = 256;
inline constexpr int vlt_grid_size = 17;

// Table index of an input colour in the given mode (0..1023).
int lut_voxel_index(float r, float g, float b, std::int32_t mode);

// The texts for a mapping of mapping_floats floats. Empty when `size` lies outside 2..256; the .vlt
// grid and its header always agree (17).
std::string lut_cube_text(std::span<const float> mapping, std::int32_t mode, int size);
std::string lut_vlt_text(std::span<const float> mapping, std::int32_t mode);

// Writes the text atomically to `path`; false (with an error line) when the size is refused or the
// file could not be written, an existing file then stays as it was.
bool write_lut_file(const std::string& text, const std::string& path);

} // namespace hyc
