// Description of a texture to create or update. A plain value type; no thread rule.
#pragma once

#include <cstdint>

#include "orvo/system/handles.h"

namespace orvo::system {

struct texture_desc {
    int type = 0; // 0 texture_2d, 1 texture_3d
    bool render_target = false;
    int width = 0;
    int height = 0;
    int depth = 1;
    int mip_levels = 1;
    int reserved_a = 1;
    int reserved_b = 0;
    texture::pixel_format format = texture::pixel_format::rgba8_unorm;
    int reserved_c = 1;
    int min_filter = 1; // 0 nearest, 1 linear
    int mag_filter = 1;
    int wrap_u = 1; // 0 repeat, 1 clamp to edge, 2 clamp to border, 3 mirrored repeat
    int wrap_v = 1;
    int wrap_w = 1;
    int max_anisotropy = 1;
    bool depth_stencil = false;
    bool reserved_flag = false;
    float min_lod = 0.0f;
    float max_lod = 1000.0f;
    const void* data = nullptr; // level 0, rows tightly packed
    std::uint64_t data_size = 0; // 0: no upload
    bool double_buffered = true;
    const char* label = "";
    std::uint32_t flags = 0; // bit 0: pooled
    void* iosurface = nullptr;
    bool create_iosurface = false;
};

} // namespace orvo::system
