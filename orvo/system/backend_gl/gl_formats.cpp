/*
 * Translates the engine's texture formats, sampler settings and primitive types into GL constants.
 * The functions are pure lookups with no shared state and need no current context. Apart from the
 * pixel formats, which fall back to a default-constructed gl_format, unlisted values map to a
 * usable GL constant, so callers get no sign that a value was unknown.
 */
#include "orvo/system/backend_gl/gl_formats.h"

namespace orvo::system::gl {

// Each entry gives the sized internal format, then the client format and component type for
// transfers. The first flag marks integer formats and the second marks depth formats; omitted
// flags keep their defaults.
gl_format gl_pixel_format(texture::pixel_format f) {
    using pf = texture::pixel_format;
    switch (f) {
    case pf::r8_unorm: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case pf::r8_snorm: return {GL_R8_SNORM, GL_RED, GL_BYTE};
    // Integer textures need the _INTEGER client formats; GL rejects a transfer that pairs them
    // with plain GL_RED or GL_RGBA.
    case pf::r8_uint: return {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, true};
    case pf::r8_sint: return {GL_R8I, GL_RED_INTEGER, GL_BYTE, true};
    case pf::r16_unorm: return {GL_R16, GL_RED, GL_UNSIGNED_SHORT};
    case pf::r16_snorm: return {GL_R16_SNORM, GL_RED, GL_SHORT};
    case pf::r16_uint: return {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, true};
    case pf::r16_sint: return {GL_R16I, GL_RED_INTEGER, GL_SHORT, true};
    case pf::r16_float: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case pf::rg8_unorm: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case pf::rg8_snorm: return {GL_RG8_SNORM, GL_RG, GL_BYTE};
    case pf::rg8_uint: return {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE, true};
    case pf::rg8_sint: return {GL_RG8I, GL_RG_INTEGER, GL_BYTE, true};
    case pf::r32_uint: return {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, true};
    case pf::r32_sint: return {GL_R32I, GL_RED_INTEGER, GL_INT, true};
    case pf::r32_float: return {GL_R32F, GL_RED, GL_FLOAT};
    case pf::rg16_unorm: return {GL_RG16, GL_RG, GL_UNSIGNED_SHORT};
    case pf::rg16_snorm: return {GL_RG16_SNORM, GL_RG, GL_SHORT};
    case pf::rg16_uint: return {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, true};
    case pf::rg16_sint: return {GL_RG16I, GL_RG_INTEGER, GL_SHORT, true};
    case pf::rg16_float: return {GL_RG16F, GL_RG, GL_HALF_FLOAT};
    case pf::rgba8_unorm: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case pf::rgba8_snorm: return {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE};
    case pf::rgba8_uint: return {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, true};
    case pf::rgba8_sint: return {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, true};
    // Storage is the same GL_RGBA8 as rgba8_unorm. Only the client byte order differs, so GL swaps
    // red and blue during transfers.
    case pf::bgra8_unorm: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    // The _REV layout puts the first component in the lowest bits: red in bits 0 to 9, alpha in
    // bits 30 and 31.
    case pf::rgb10a2_unorm: return {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV};
    case pf::rg11b10_float: return {GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV};
    case pf::rg32_uint: return {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, true};
    case pf::rg32_sint: return {GL_RG32I, GL_RG_INTEGER, GL_INT, true};
    case pf::rg32_float: return {GL_RG32F, GL_RG, GL_FLOAT};
    case pf::rgba16_unorm: return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT};
    case pf::rgba16_snorm: return {GL_RGBA16_SNORM, GL_RGBA, GL_SHORT};
    case pf::rgba16_uint: return {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, true};
    case pf::rgba16_sint: return {GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT, true};
    case pf::rgba16_float: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case pf::rgba32_uint: return {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, true};
    case pf::rgba32_sint: return {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, true};
    case pf::rgba32_float: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case pf::depth32_float: return {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, false, true};
    // Client pixels take 64 bits here: a float depth, then a 32-bit word with the stencil in its
    // low 8 bits.
    case pf::depth32_float_stencil8:
        return {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, false, true};
    default: return {};
    }
}

GLenum gl_texture_target(int type) {
    switch (type) {
    case 0: return GL_TEXTURE_2D;
    case 1: return GL_TEXTURE_3D;
    // Takes 2 as well as any out-of-range value.
    default: return GL_TEXTURE_1D;
    }
}

// 1 and 3 both give linear and everything else nearest. No mipmap filter is ever returned, so mip
// selection cannot be expressed through this function.
GLenum gl_filter(int filter) { return (filter == 1 || filter == 3) ? GL_LINEAR : GL_NEAREST; }

GLenum gl_wrap(int wrap) {
    switch (wrap) {
    case 0: return GL_REPEAT;
    case 2: return GL_CLAMP_TO_BORDER;
    case 3: return GL_MIRRORED_REPEAT;
    // 1 and unknown values clamp to the edge.
    default: return GL_CLAMP_TO_EDGE;
    }
}

GLenum gl_primitive(render_pass_desc::pass_primitive p) {
    // The switch relies on the enumerators' numeric values, so reordering pass_primitive would
    // change what is drawn without a compile error. 0 and unlisted values give a triangle strip.
    switch (static_cast<int>(p)) {
    case 1: return GL_TRIANGLES;
    case 2: return GL_LINE_STRIP;
    case 3: return GL_POINTS;
    default: return GL_TRIANGLE_STRIP;
    }
}

} // namespace orvo::system::gl
