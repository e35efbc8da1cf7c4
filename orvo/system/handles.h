// Resource handles of the render system: one 32-bit value per object, slot index in bits 0-23 and the
// slot's generation in bits 24-31; 0 names nothing. Plain values, usable from any thread.
#pragma once

#include <cstdint>

namespace orvo::system {

using resource_id = std::uint32_t;

inline constexpr std::uint32_t resource_index_bits = 24;
inline constexpr std::uint32_t resource_index_mask = (1u << resource_index_bits) - 1u;

constexpr resource_id make_resource_id(std::uint32_t index, std::uint8_t generation) {
    return (static_cast<resource_id>(generation) << resource_index_bits) | (index & resource_index_mask);
}
constexpr std::uint32_t resource_index(resource_id id) { return id & resource_index_mask; }
constexpr std::uint8_t resource_generation(resource_id id) {
    return static_cast<std::uint8_t>(id >> resource_index_bits);
}

// One distinct type per resource kind so that a shader handle cannot be passed where a texture is
// expected. Each wraps exactly one resource_id.
#define ORVO_SYSTEM_HANDLE_BODY(type_name)                                                                             \
    resource_id id = 0;                                                                                                \
    constexpr type_name() = default;                                                                                   \
    constexpr explicit type_name(resource_id value) : id(value) {}                                                     \
    constexpr explicit operator bool() const { return id != 0; }                                                       \
    friend constexpr bool operator==(type_name a, type_name b) { return a.id == b.id; }

struct texture {
    ORVO_SYSTEM_HANDLE_BODY(texture)

    // 1x1 opaque white bgra8 textures (2D and 3D) made by system::init; 0 before and after.
    static texture empty_2d;
    static texture empty_3d;

    // Pixel formats of textures and render targets, one family a line.
    // clang-format off
    enum class pixel_format : int {
        none = 0,
        r8_unorm, r8_snorm, r8_uint, r8_sint,
        r16_unorm, r16_snorm, r16_uint, r16_sint, r16_float,
        rg8_unorm, rg8_snorm, rg8_uint, rg8_sint,
        r32_uint, r32_sint, r32_float,
        rg16_unorm, rg16_snorm, rg16_uint, rg16_sint, rg16_float,
        rgba8_unorm, rgba8_snorm, rgba8_uint, rgba8_sint, bgra8_unorm,
        rgb10a2_unorm, rg11b10_float,
        rg32_uint, rg32_sint, rg32_float,
        rgba16_unorm, rgba16_snorm, rgba16_uint, rgba16_sint, rgba16_float,
        rgba32_uint, rgba32_sint, rgba32_float,
        depth32_float, depth32_float_stencil8,
    };
    // clang-format on
};
struct shader {
    ORVO_SYSTEM_HANDLE_BODY(shader)
};
struct gfx_buffer {
    ORVO_SYSTEM_HANDLE_BODY(gfx_buffer)

    // Use of a staging buffer; the buffer pool keeps `download` buffers apart from all others.
    enum class mode : int { upload = 0, download = 1 };
};
struct fence {
    ORVO_SYSTEM_HANDLE_BODY(fence)
};
struct lut {
    ORVO_SYSTEM_HANDLE_BODY(lut)
};
struct compute {
    ORVO_SYSTEM_HANDLE_BODY(compute)
};
struct compute_buffer {
    ORVO_SYSTEM_HANDLE_BODY(compute_buffer)
};
struct compute_dispatch_group {
    ORVO_SYSTEM_HANDLE_BODY(compute_dispatch_group)
};

#undef ORVO_SYSTEM_HANDLE_BODY

static_assert(sizeof(texture) == sizeof(resource_id) && sizeof(compute_dispatch_group) == sizeof(resource_id));

} // namespace orvo::system
