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
    const void* data = nullptr;  // level 0, rows tightly packed
    std::uint64_t data_size = 0; // 0: no upload
    bool double_buffered = true;
    const char* label = "";
    std::uint32_t flags = 0; // bit 0: pooled
    void* iosurface = nullptr;
    bool create_iosurface = false;
};

} // namespace orvo::system

namespace orvo::system {

// Bytes per pixel of a colour format; 0 for none, the depth formats and any value outside the enum.
constexpr int texture_pixelformat_bytesize(texture::pixel_format f) {
    using pf = texture::pixel_format;
    switch (f) {
    case pf::r8_unorm:
    case pf::r8_snorm:
    case pf::r8_uint:
    case pf::r8_sint: return 1;
    case pf::r16_unorm:
    case pf::r16_snorm:
    case pf::r16_uint:
    case pf::r16_sint:
    case pf::r16_float:
    case pf::rg8_unorm:
    case pf::rg8_snorm:
    case pf::rg8_uint:
    case pf::rg8_sint: return 2;
    case pf::r32_uint:
    case pf::r32_sint:
    case pf::r32_float:
    case pf::rg16_unorm:
    case pf::rg16_snorm:
    case pf::rg16_uint:
    case pf::rg16_sint:
    case pf::rg16_float:
    case pf::rgba8_unorm:
    case pf::rgba8_snorm:
    case pf::rgba8_uint:
    case pf::rgba8_sint:
    case pf::bgra8_unorm:
    case pf::rgb10a2_unorm:
    case pf::rg11b10_float: return 4;
    case pf::rg32_uint:
    case pf::rg32_sint:
    case pf::rg32_float:
    case pf::rgba16_unorm:
    case pf::rgba16_snorm:
    case pf::rgba16_uint:
    case pf::rgba16_sint:
    case pf::rgba16_float: return 8;
    case pf::rgba32_uint:
    case pf::rgba32_sint:
    case pf::rgba32_float: return 16;
    default: return 0;
    }
}

// A caller-owned byte range.
struct range {
    void* data = nullptr;
    std::uint64_t size = 0;
};

} // namespace orvo::system
