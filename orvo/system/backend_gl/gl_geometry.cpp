// Geometry passes of the GL back end: one vertex upload into the current context's vertex stream
// (a fenced, persistently mapped ring of fixed size, so no quad slot keeps a large buffer), one
// vertex array per pipeline key and one draw per draw entry with its own texture at unit 0. The pass
// still borrows a quad slot and gives it back through the delete queue. Main thread only, context
// current; GL state is put back afterwards.
#include <epoxy/gl.h>

#include <algorithm>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/backend_gl/gl_device.h"
#include "orvo/system/backend_gl/gl_formats.h"
#include "orvo/system/backend_gl/gl_internal.h"
#include "orvo/system/geometry_builder.h"
#include "orvo/system/globals.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"

namespace orvo::system {

using namespace gl;

namespace {

// The key also holds position_3d (bit 32 of the bits) so that one shader can serve both layouts.
GLuint build_geometry_vertex_array(bool position_3d) {
    // The three attributes read from vertex buffer binding 1, so the pass attaches one buffer
    // there and this object holds the layout alone. That lets a cached vertex array serve passes
    // whose vertices land at different stream offsets.
    GLuint vao = 0;
    glCreateVertexArrays(1, &vao);
    if (!vao)
        return 0;
    // A third position float pushes the later attributes back by 4 bytes. In 2D they start at
    // bytes 0, 8 and 16 of a 32-byte vertex, in 3D at 0, 12 and 20 of a 36-byte one. The strides
    // in render_pass_geometry_backend must change together with these offsets.
    const GLuint offset = position_3d ? 4 : 0;
    for (GLuint a = 0; a < 3; ++a) {
        glEnableVertexArrayAttrib(vao, a);
        glVertexArrayAttribBinding(vao, a, 1);
    }
    glVertexArrayAttribFormat(vao, 0, position_3d ? 3 : 2, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribFormat(vao, 1, 2, GL_FLOAT, GL_FALSE, 8 + offset);
    glVertexArrayAttribFormat(vao, 2, 4, GL_FLOAT, GL_FALSE, 16 + offset);
    return vao;
}

const char* label_of(const render_pass_geom_desc& d) { return d.label ? d.label : ""; }

void bind_uniforms(gl_context_state& state, const render_pass_geom_desc& d, const shader_data& sh, bool builtin,
                   int width, int height) {
    auto* dev = current_device();
    const std::size_t max_block = dev ? static_cast<std::size_t>(dev->max_uniform_block_size) : 16384;
    // Streams one block into the uniform ring and binds that range at its index. A block that is
    // skipped leaves the binding point as it was, and the pass goes on to draw.
    const auto bind = [&](int index, const void* data, std::size_t bytes) {
        const std::size_t declared = sh.desc ? sh.desc->uniform_blocks[index].size : 0;
        // The bound range covers the block as the shader declares it, even when the caller passes
        // fewer bytes, and is rounded up to 16. With 20 bytes given and 64 declared it is 64; with
        // 20 given and nothing declared, (20 + 15) / 16 * 16 = 32.
        const std::size_t bound = (std::max(bytes, declared) + 15) / 16 * 16;
        if (!data || bound > max_block) {
            core::log()->error("render_pass_geometry_backend: uniform block {} of {} bytes skipped (label='{}')", index,
                               bytes, label_of(d));
            return;
        }
        GLuint ring = 0;
        const GLintptr offset = gl_push_uniforms(state, data, bytes, bound, &ring);
        if (offset >= 0)
            glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(index), ring, offset,
                              static_cast<GLsizeiptr>(bound));
    };
    // The built-in shader gets a projection made from the target size at block 0, and the caller's
    // uniforms are not looked at.
    if (builtin) {
        const auto projection = geometry_projection(width, height);
        bind(0, projection.data(), sizeof(float) * projection.size());
        return;
    }
    for (int i = 0; i < max_pass_uniforms; ++i) {
        const auto& u = d.uniforms[static_cast<std::size_t>(i)];
        if (u.size != 0)
            bind(i, u.data, u.size);
    }
}

void bind_caller_textures(const render_pass_geom_desc& d, const shader_data& sh, resource_system& res,
                          gl_saved_state& saved) {
    auto* dev = current_device();
    const int max_units = dev && dev->max_texture_units > 0 ? dev->max_texture_units : 16;
    for (const auto& binding : d.textures) {
        // A negative slot ends the list, so entries after it are ignored.
        if (binding.slot < 0)
            break;
        if (binding.slot >= shaders::max_textures || !sh.desc) {
            core::log()->error("render_pass_geometry_backend: texture slot {} out of range (shader '{}')", binding.slot,
                               sh.name);
            continue;
        }
        // The caller names a slot of the shader's table; the texture unit to bind comes from that
        // table and may be a different number.
        const auto& entry = sh.desc->textures[binding.slot];
        texture_data* t = res.get_texture_data(binding.texture);
        if (entry.binding < 0 || entry.binding >= max_units || entry.stage == shaders::shader_stage::none || !t ||
            !t->textures[t->current & 1]) {
            core::log()->error("render_pass_geometry_backend: texture id={} at slot {} skipped (shader '{}')",
                               binding.texture.id, binding.slot, sh.name);
            continue;
        }
        glBindTextureUnit(static_cast<GLuint>(entry.binding), gl_name(t->textures[t->current & 1]));
        glBindSampler(static_cast<GLuint>(entry.binding), gl_name(t->sampler));
        // Listed so that gl_saved_state unbinds the sampler at the end of the pass. A sampler left
        // on the unit would override the parameters of textures bound there later.
        saved.sampler_units.push_back(static_cast<GLuint>(entry.binding));
    }
}

void set_blend_and_depth(const render_pass_geom_desc& d) {
    if (d.blend) {
        glEnablei(GL_BLEND, 0);
        glBlendEquationSeparatei(0, GL_FUNC_ADD, GL_FUNC_ADD);
        // Mode 0 blends over the target, other modes add to it. Source 0.8 with alpha 0.25 over
        // 0.4 gives 0.2 + 0.3 = 0.5 in mode 0 and 0.2 + 0.4 = 0.6 otherwise. The alpha channel
        // uses the same factors.
        const GLenum dst_factor = d.blend_mode != 0 ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA;
        glBlendFuncSeparatei(0, GL_SRC_ALPHA, dst_factor, GL_SRC_ALPHA, dst_factor);
    } else {
        glDisablei(GL_BLEND, 0);
    }
    glDisable(GL_STENCIL_TEST);
    // With the test off GL writes no depth either, so the else branch can leave the depth mask
    // alone.
    if (d.depth_stencil) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    glPolygonMode(GL_FRONT_AND_BACK, d.wireframe ? GL_LINE : GL_FILL);
}

} // namespace

// Checks everything the pass needs first, then takes a quad slot, clears and draws if the command
// buffer is open, and hands the slot back. Failed checks log a line and return before a slot is
// taken. Within the draw list a bad entry is logged and skipped while the others are still drawn.
void render_pass_geometry_backend(render_system* rs, const render_pass_geom_desc& d, const geometry_builder& b) {
    gl_gpu_memory_report();
    note_texture_write();
    render_pass_geometry_data data;
    b.get_buffers(data);
    auto* res = resource_system::ptr;
    texture_data* dst = res ? res->get_texture_data(d.destination) : nullptr;
    if (!dst) {
        core::log()->error("render_pass_geometry_backend: missing destination texture desc for id={}",
                           d.destination.id);
        return;
    }
    // The low bit of current picks one of the slot's two textures; the same expression is used for
    // the textures that are read.
    const GLuint color = gl_name(dst->textures[dst->current & 1]);
    if (!color) {
        core::log()->error("render_pass_geometry_backend: missing destination Metal texture for id={} idx={}",
                           d.destination.id, dst->current);
        return;
    }
    if (data.vertices_size == 0 || !data.vertices) {
        core::log()->error("render_pass_geometry_backend: empty vertex list (label='{}')", label_of(d));
        return;
    }
    const bool builtin = !d.shader;
    const shader sh_handle = builtin ? (rs ? rs->geometry_shader : shader{}) : d.shader;
    // res is not null here, since a null one leaves dst null and has already returned.
    shader_data* sh = res->get_shader_data(sh_handle);
    const GLuint program = sh ? gl_name(sh->program) : 0;
    if (!program) {
        core::log()->error("render_pass_geometry_backend: missing shader for id={} (label='{}')", sh_handle.id,
                           label_of(d));
        return;
    }
    const GLuint depth_stencil = d.depth_stencil ? gl_name(dst->depth_stencil_texture) : 0;
    if (d.depth_stencil && !depth_stencil) {
        core::log()->error("render_pass_geometry_backend: destination id={} has no depth-stencil texture",
                           d.destination.id);
        return;
    }
    // A width or height of zero or less falls back to the size of the destination.
    const int width = d.width > 0 ? d.width : dst->desc.width;
    const int height = d.height > 0 ? d.height : dst->desc.height;
    const gl_format format = gl_pixel_format(dst->desc.format);

    gl_context_state* state = gl_current_state();
    if (!state) {
        core::log()->error("render_pass_geometry_backend: no GL state for the current context (label='{}')",
                           label_of(d));
        return;
    }
    const std::uint64_t bits = render_pass_bits(d) | (d.position_3d ? (1ull << 32) : 0ull);
    // A reference into the cache: a missing key is inserted as 0 and the build below fills it in
    // place. A failed build leaves 0 there, so the next pass with this key tries again.
    GLuint& vao = state->geometry_pipelines[PipelineKey{sh_handle.id, format.internal_format, bits}];
    if (!vao)
        vao = build_geometry_vertex_array(d.position_3d);
    const GLuint fbo = vao ? gl_framebuffer_for(color, depth_stencil) : 0;
    if (!fbo) {
        core::log()->error("render_pass_geometry_backend: pipeline or framebuffer for shader '{}' failed", sh->name);
        return;
    }

    // When no queue of this context holds the command buffer open, nothing is cleared or drawn,
    // but the slot is still taken and returned.
    const bool encoding = state->queue_with_open(rs ? rs->command_buffer : nullptr) != nullptr;
    auto* g = get_globals();
    const int slot = g->quad_slots.take();
    if (slot == quad_slot_ring::no_slot) {
        core::log()->error("render_pass_geometry_backend: no free quad slot (label='{}')", label_of(d));
        return;
    }

    if (encoding) {
        // Must be built before the first state change below. Its destructor restores the state at
        // the end of this block, before the slot is given back.
        gl_saved_state saved;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        // Puts clip-space y = +1 at row 0 of the target and makes clip depth run from 0 to 1. For
        // a viewport 100 high, y = +1 maps to 0 and y = -1 to 100.
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        // Scissor and colour mask also limit framebuffer clears, so both are reset before the
        // clear and not just before the draws.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_CULL_FACE);
        glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (d.load_action == 0) {
            gl_clear_color(fbo, format, d.clear_color);
            if (d.depth_stencil) {
                // The depth and stencil write masks apply to this clear too; a mask left off by
                // earlier code would keep the old values.
                glDepthMask(GL_TRUE);
                glStencilMask(0xFF);
                glClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, 1.0f, 0);
            }
        }
        glUseProgram(program);
        glBindVertexArray(vao);
        set_blend_and_depth(d);
        bind_uniforms(*state, d, *sh, builtin, width, height);
        const auto& v = d.viewport;
        // Four zeros mean no viewport was given, and the whole target is used.
        if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f && v[3] == 0.0f)
            glViewportIndexedf(0, 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
        else
            glViewportIndexedf(0, v[0], v[1], v[2], v[3]);
        glDepthRangeIndexed(0, 0.0, 1.0);

        const auto vertices = state->geometry_vertices.write(data.vertices, data.vertices_size);
        if (!vertices.buffer)
            core::log()->error("render_pass_geometry_backend: no vertex stream for {} bytes (label='{}')",
                               data.vertices_size, label_of(d));
        // The stream offset differs from pass to pass, so the buffer is attached again each time.
        // After a failed write the buffer is 0 and n below is 0 as well: the target may have been
        // cleared, but nothing is drawn.
        glVertexArrayVertexBuffer(vao, 1, vertices.buffer, static_cast<GLintptr>(vertices.offset),
                                  d.position_3d ? 36 : 32);
        if (!builtin)
            bind_caller_textures(d, *sh, *res, saved);
        // The draw loop binds a sampler at unit 0 without listing it, so it is listed here once.
        // The loop runs after bind_caller_textures, so a draw's own texture replaces a caller
        // texture on unit 0.
        saved.sampler_units.push_back(0);

        const std::size_t n = vertices.buffer ? data.draws_size / sizeof(render_pass_geometry_desc) : 0;
        // Whole vertices only: 100 bytes at a stride of 32 count as 3.
        const std::uint64_t vertex_count = data.vertices_size / (d.position_3d ? 36u : 32u);
        // 0 is no valid texture name here, so the first entry that draws binds its texture.
        GLuint bound_texture = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& e = data.draws[i];
            const texture t = e.texture ? e.texture : (rs ? rs->white_texture : texture{});
            texture_data* ts = res->get_texture_data(t);
            const GLuint name = ts ? gl_name(ts->textures[ts->current & 1]) : 0;
            if (!name) {
                core::log()->error("render_pass_geometry_backend: draw {} names missing texture id={} (label='{}')", i,
                                   t.id, label_of(d));
                continue;
            }
            if (e.count == 0)
                continue;
            // Added in 64 bits so that a large first cannot wrap around and pass the check. With 4
            // vertices, first 2 and count 3 end at 5 and the draw is skipped.
            if (static_cast<std::uint64_t>(e.first) + e.count > vertex_count) {
                core::log()->error("render_pass_geometry_backend: draw {} reads vertices {}..{} of {} (label='{}')", i,
                                   e.first, static_cast<std::uint64_t>(e.first) + e.count, vertex_count, label_of(d));
                continue;
            }
            if (name != bound_texture) { // texture switches only where the draw list changes texture
                glBindTextureUnit(0, name);
                glBindSampler(0, gl_name(ts->sampler));
                bound_texture = name;
            }
            glDrawArrays(gl_primitive(static_cast<render_pass_desc::pass_primitive>(e.primitive)),
                         static_cast<GLint>(e.first), static_cast<GLsizei>(e.count));
        }
        // The fence has to follow the draws that read the vertices. Placed before them, it could
        // signal while the GPU still needs that part of the ring.
        state->geometry_vertices.fence_last_write();
    }
    // If the delete queue does not accept the action, nothing else would return the slot, so it
    // goes back at once.
    if (!res->enqueue_custom_action([slot] { get_globals()->quad_slots.give_back(slot); }, 0))
        g->quad_slots.give_back(slot);
}

} // namespace orvo::system
