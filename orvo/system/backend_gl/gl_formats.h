// Mapping of the portable texture and pass enumerations to GL. Plain tables; no thread rule.
#pragma once

#include <epoxy/gl.h>

#include "orvo/system/handles.h"
#include "orvo/system/render_pass_desc.h"

namespace orvo::system::gl {

struct gl_format {
    GLenum internal_format = 0; // 0: not a GL format
    GLenum format = 0;          // client layout of uploads and read-backs
    GLenum type = 0;
    bool integer = false; // sampled with nearest filtering only
    bool depth = false;
};

// bgra8_unorm is stored as RGBA8 and moved as GL_BGRA, so its bytes keep their order both ways.
gl_format gl_pixel_format(texture::pixel_format f);
GLenum gl_texture_target(int type); // 0 2D, 1 3D, anything else 1D
GLenum gl_filter(int filter);       // 0 and 2 nearest, 1 and 3 linear
GLenum gl_wrap(int wrap);           // 0 repeat, 1 clamp to edge, 2 clamp to border, 3 mirrored repeat
GLenum gl_primitive(render_pass_desc::pass_primitive p); // outside 1..3: triangle strip

inline GLuint gl_name(const void* p) { return static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(p)); }
inline void* gl_handle(GLuint name) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(name)); }

} // namespace orvo::system::gl
