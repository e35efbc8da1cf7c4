// State shared by the GL back end's files: the framebuffer cache of render targets and the helpers
// that save and set pixel-store state. Main thread only, context current.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <span>

#include "orvo/system/resource_slots.h"

namespace orvo::system::gl {

// The framebuffer drawing into colour texture `color` (with `depth_stencil` attached when non-zero);
// built once, 0 with an error line when incomplete.
GLuint gl_framebuffer_for(GLuint color, GLuint depth_stencil);
// Forgets and deletes every cached framebuffer that names the texture.
void gl_forget_framebuffers(GLuint texture);
void gl_delete_all_framebuffers();

// Reads level 0 of slot->textures[index] into out (texture_bytes of the desc at least); false with an
// error line otherwise. Waits for the GPU.
bool gl_read_texture(const texture_data* slot, int index, std::span<std::byte> out);

// Sets GL_UNPACK_ALIGNMENT / GL_PACK_ALIGNMENT to 1 for its lifetime and restores them after.
class gl_tight_rows {
public:
    gl_tight_rows();
    ~gl_tight_rows();
    gl_tight_rows(const gl_tight_rows&) = delete;
    gl_tight_rows& operator=(const gl_tight_rows&) = delete;

private:
    GLint m_unpack = 4;
    GLint m_pack = 4;
};

} // namespace orvo::system::gl
