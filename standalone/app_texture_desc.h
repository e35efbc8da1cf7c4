// Texture descriptions of the tool: the shader-read 2D textures (picture, checkerboard, mapping) and
// the result render target. Plain values; any thread.
#pragma once

#include <cstdint>

#include "orvo/system/texture_desc.h"

namespace hyc {

// 2D rgba8 (or `format`), linear filters, clamp to edge, double-buffered, `data` of `bytes` bytes.
orvo::system::texture_desc picture_texture_desc(int width, int height, const void* data, std::uint64_t bytes,
                                                const char* label = "");
// The result target of the false-colour pass: rgba8 render target without data.
orvo::system::texture_desc result_target_desc(int width, int height);
// The 1 x 1024 rgba32_float mapping; `data` may be null (no upload).
orvo::system::texture_desc mapping_texture_desc(const float* data);

} // namespace hyc
