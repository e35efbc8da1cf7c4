// State shared by the GL back end's files: the framebuffer cache of render targets (one per context,
// in its state record), the helpers that save and set pixel-store and pass state, and the pieces
// both pass encoders use. Main thread only, context current.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "orvo/system/backend_gl/gl_context_state.h"
#include "orvo/system/backend_gl/gl_formats.h"
#include "orvo/system/compute_desc.h"
#include "orvo/system/globals.h"
#include "orvo/system/resource_slots.h"

namespace orvo::system::gl {

// The framebuffer drawing into colour texture `color` (with `depth_stencil` attached when non-zero);
// built once, 0 with an error line when incomplete.
GLuint gl_framebuffer_for(GLuint color, GLuint depth_stencil);
// Forgets every cached framebuffer that names the texture, in every context's cache: deleted at once
// in the current context, when its context is current again in the others.
void gl_forget_framebuffers(GLuint texture);

// Reads level 0 of slot->textures[index] into out (texture_bytes of the desc at least); false with an
// error line otherwise. Waits for the GPU.
bool gl_read_texture(const texture_data* slot, int index, std::span<std::byte> out);

// Drops every error GL has recorded, so that the next glGetError reports the calls that follow.
inline void gl_clear_errors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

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

// ---- Shared by the full-target and geometry passes ----

// Bytes of the full-target quad (four {float2 position, float2 uv} vertices) that a quad pass writes
// at the start of its slot's vertex buffer.
inline constexpr std::size_t quad_vertex_bytes = 64;

// The GL state a pass changes, saved at construction and put back at destruction; sampler units
// listed in sampler_units are unbound.

class gl_saved_state {
public:
    gl_saved_state() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_framebuffer);
        glGetIntegerv(GL_VIEWPORT, m_viewport);
        glGetIntegerv(GL_CLIP_ORIGIN, &m_clip_origin);
        glGetIntegerv(GL_CLIP_DEPTH_MODE, &m_clip_depth);
        glGetIntegerv(GL_CURRENT_PROGRAM, &m_program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_vertex_array);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &m_depth_mask);
        m_scissor = glIsEnabled(GL_SCISSOR_TEST);
        m_blend = glIsEnabledi(GL_BLEND, 0);
        m_depth = glIsEnabled(GL_DEPTH_TEST);
        m_stencil = glIsEnabled(GL_STENCIL_TEST);
        m_cull = glIsEnabled(GL_CULL_FACE);
        glGetIntegerv(GL_POLYGON_MODE, m_polygon_mode);
    }
    ~gl_saved_state() {
        for (const GLuint unit : sampler_units)
            glBindSampler(unit, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_framebuffer));
        glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
        glClipControl(static_cast<GLenum>(m_clip_origin), static_cast<GLenum>(m_clip_depth));
        glUseProgram(static_cast<GLuint>(m_program));
        glBindVertexArray(static_cast<GLuint>(m_vertex_array));
        glDepthMask(m_depth_mask);
        set(GL_SCISSOR_TEST, m_scissor);
        m_blend ? glEnablei(GL_BLEND, 0) : glDisablei(GL_BLEND, 0);
        set(GL_DEPTH_TEST, m_depth);
        set(GL_STENCIL_TEST, m_stencil);
        set(GL_CULL_FACE, m_cull);
        glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(m_polygon_mode[0]));
    }
    gl_saved_state(const gl_saved_state&) = delete;
    gl_saved_state& operator=(const gl_saved_state&) = delete;

    std::vector<GLuint> sampler_units;

private:
    static void set(GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); }

    GLint m_framebuffer = 0, m_viewport[4] = {}, m_clip_origin = GL_LOWER_LEFT, m_clip_depth = GL_NEGATIVE_ONE_TO_ONE;
    GLint m_program = 0, m_vertex_array = 0, m_polygon_mode[2] = {GL_FILL, GL_FILL};
    GLboolean m_depth_mask = GL_TRUE, m_scissor = GL_FALSE, m_blend = GL_FALSE, m_depth = GL_FALSE,
              m_stencil = GL_FALSE, m_cull = GL_FALSE;
};

// Clears colour attachment 0 of fbo with c, as integers for integer formats.
void gl_clear_color(GLuint fbo, const gl_format& f, const std::array<float, 4>& c);
// Streams bytes (zero-padded to `bound`) into the current context's uniform ring; returns the offset
// and the ring's buffer, or -1 when the ring cannot be made.
GLintptr gl_push_uniforms(gl_context_state& state, const void* data, std::size_t bytes, std::size_t bound,
                          GLuint* buffer);
// Logs the GPU memory line every 300 s of passes.
void gl_gpu_memory_report();
// Deletes the named buffer stored in p and nulls p.
void gl_delete_buffer(void*& p);
// Every program a compute object's kernels linked so far, one per kernel and specialisation.
std::vector<GLuint> gl_compute_programs(const compute_data* slot);

} // namespace orvo::system::gl
