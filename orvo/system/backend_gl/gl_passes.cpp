// Full-target render passes of the GL back end: the pipeline cache (vertex layout and blend state
// per key; the program is read from the shader slot at every pass, so a released shader's handle
// can never reach another program), the quad-slot buffers, the streamed uniform ring and the draw.
// Pipelines, framebuffers and the ring are the current context's (its state record). Main thread
// only, context current. Every GL state a pass changes is put back afterwards.
//
// Sections: pipeline cache / shared helpers / render_init, render_release / the pass.
#include <epoxy/gl.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/backend_gl/gl_device.h"
#include "orvo/system/backend_gl/gl_formats.h"
#include "orvo/system/backend_gl/gl_internal.h"
#include "orvo/system/globals.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"

namespace orvo::system {

using namespace gl;

namespace {

// ---- Pipeline cache (per context) ----------------------------------------------------------------

GLuint build_vertex_array(const render_pass_desc& d) {
    // Records the layout alone; the pass attaches the slot's or grid's buffer at binding 1 before
    // it draws. Quad vertices are 16 bytes, position at 0 and a second pair of floats at 8; grid
    // vertices are one pair of 8 bytes. With neither layout the object has no attributes, yet a
    // core profile still needs one bound to draw.
    GLuint vao = 0;
    glCreateVertexArrays(1, &vao);
    if (!vao)
        return 0;
    if (d.vertex_source == 0) {
        glEnableVertexArrayAttrib(vao, 0);
        glEnableVertexArrayAttrib(vao, 1);
        glVertexArrayAttribFormat(vao, 0, 2, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribFormat(vao, 1, 2, GL_FLOAT, GL_FALSE, 8);
        glVertexArrayAttribBinding(vao, 0, 1);
        glVertexArrayAttribBinding(vao, 1, 1);
    } else if (d.vertex_descriptor) {
        glEnableVertexArrayAttrib(vao, 0);
        glVertexArrayAttribFormat(vao, 0, 2, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribBinding(vao, 0, 1);
    }
    return vao;
}

} // namespace

// GL has separate clear calls for float, signed and unsigned targets, and the result is undefined
// when the call does not match the format. For integer formats the components are cut towards
// zero, so 2.9 clears to 2, and each must fit the target type.
void gl::gl_clear_color(GLuint fbo, const gl_format& f, const std::array<float, 4>& c) {
    if (!f.integer) {
        glClearNamedFramebufferfv(fbo, GL_COLOR, 0, c.data());
        return;
    }
    const bool is_unsigned = f.type == GL_UNSIGNED_BYTE || f.type == GL_UNSIGNED_SHORT || f.type == GL_UNSIGNED_INT;
    if (is_unsigned) {
        const GLuint v[4] = {static_cast<GLuint>(c[0]), static_cast<GLuint>(c[1]), static_cast<GLuint>(c[2]),
                             static_cast<GLuint>(c[3])};
        glClearNamedFramebufferuiv(fbo, GL_COLOR, 0, v);
    } else {
        const GLint v[4] = {static_cast<GLint>(c[0]), static_cast<GLint>(c[1]), static_cast<GLint>(c[2]),
                            static_cast<GLint>(c[3])};
        glClearNamedFramebufferiv(fbo, GL_COLOR, 0, v);
    }
}

// Has no timer of its own: both kinds of pass call it first, and it returns early until the
// interval is over. The delta in the line is measured against the previous report.
void gl::gl_gpu_memory_report() {
    auto* g = get_globals();
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    // The first call only starts the interval, so the first line comes 300 s later at the
    // earliest.
    if (g->gpu_memory_report_ns == 0)
        g->gpu_memory_report_ns = now;
    if (now - g->gpu_memory_report_ns < 300'000'000'000ull)
        return;
    if (g->device) {
        double allocated = 0.0, recommended = 0.0;
        info_gpu_memory_backend(&allocated, &recommended);
        const double delta = allocated - static_cast<double>(g->gpu_memory_report_allocated);
        // With 536870912 bytes allocated, 2147483648 recommended and 268435456 at the last report,
        // this logs 512.00MB, 2048.00MB, 25.0% and +256.00MB. A recommended size of 0 shows as
        // 0.0% and avoids the division.
        core::log()->info("GPU Memory: allocated={:.2f}MB, recommended={:.2f}MB, usage={:.1f}%, delta={:+.2f}MB",
                          allocated / 1048576.0, recommended / 1048576.0,
                          recommended > 0.0 ? allocated * 100.0 / recommended : 0.0, delta / 1048576.0);
        g->gpu_memory_report_allocated = static_cast<std::uint64_t>(allocated);
    }
    // Restarted even when there was no device to report on, so the next attempt is a full interval
    // away.
    g->gpu_memory_report_ns = now;
}

GLintptr gl::gl_push_uniforms(gl_context_state& state, const void* data, std::size_t bytes, std::size_t bound,
                              GLuint* buffer) {
    auto* dev = current_device();
    // 256 is the largest offset alignment GL lets a driver require, so it suits the case where no
    // device record can be asked.
    const GLint alignment = dev ? dev->uniform_offset_alignment : 256;
    const GLintptr offset = state.uniforms.push(data, bytes, bound, alignment);
    *buffer = state.uniforms.buffer();
    return offset;
}

// The pointer holds a GL name, not an address. A null pointer gives name 0 and deletes nothing,
// and nulling p makes a second call harmless and tells the pass to create a new buffer.
void gl::gl_delete_buffer(void*& p) {
    if (GLuint name = gl_name(p))
        glDeleteBuffers(1, &name);
    p = nullptr;
}

namespace {

// Gives a taken slot back: after the frame's delay, once the pass's own command buffer completed,
// or at once when neither road can run it (nothing would ever return the slot otherwise).
void return_slot(const render_pass_desc& d, int slot, gl_command_queue* own_queue) {
    auto* g = get_globals();
    // A pass with its own command buffer ties the slot to that buffer's completion and does not
    // use the delete queue. With no queue, or when the handler is refused, control reaches the
    // last line and the slot returns now. Exactly one of the three routes must run per taken slot,
    // or it would be lost or handed out twice.
    if (d.own_command_buffer) {
        if (own_queue && own_queue->add_completed_handler(d.own_command_buffer, [slot](const gl_command_buffer_info&) {
                get_globals()->quad_slots.give_back(slot);
            }))
            return;
    } else if (auto* rs = resource_system::ptr;
               rs && rs->enqueue_custom_action([slot] { get_globals()->quad_slots.give_back(slot); }, 0)) {
        return;
    }
    g->quad_slots.give_back(slot);
}

} // namespace

// ---- render_init / render_release ----------------------------------------------------------------

void render_init_backend(render_system*) { get_globals()->quad_slots.fill(); }

// Needs a current context for the buffer deletes. The map is emptied together with the grid
// buffers because its values are indices into that array; an entry left behind would make a later
// pass attach name 0.
void render_release_backend(render_system*) {
    auto* g = get_globals();
    for (auto& b : g->quad_vertex_buffers)
        gl_delete_buffer(b);
    for (auto& b : g->grid_vertex_buffers)
        gl_delete_buffer(b);
    g->grid_buffer_map.clear();
    // Pipelines, framebuffers, rings and streams of every context; those of a context that is not
    // current are deleted when it is current again.
    for (gl_context_state* state : gl_all_states())
        state->release_objects();
    g->quad_slots.clear();
}

// ---- The pass ------------------------------------------------------------------------------------

void render_pass_backend(render_system* rs, const render_pass_desc& d) {
    // Checks the target, shader and depth texture, finds the cached vertex array and framebuffer,
    // then takes a quad slot. The slot's vertex data is prepared next, and the clear and draw
    // follow if a queue holds the command buffer open. Failed checks return before the slot is
    // taken, so they have nothing to give back.
    gl_gpu_memory_report();
    note_texture_write();
    auto* res = resource_system::ptr;
    texture_data* dst = res ? res->get_texture_data(d.destination) : nullptr;
    if (!dst) {
        core::log()->error("render_pass_backend: missing destination texture desc for id={}", d.destination.id);
        return;
    }
    const resolved_pass p = resolve_render_pass(d, dst->desc.width, dst->desc.height);
    const GLuint color = gl_name(dst->textures[dst->current & 1]);
    if (!color) {
        core::log()->error("render_pass_backend: missing destination Metal texture for id={} idx={}", d.destination.id,
                           dst->current);
        return;
    }
    shader_data* sh = res->get_shader_data(d.shader);
    const GLuint program = sh ? gl_name(sh->program) : 0;
    // The shader's description is required as well, because the uniform and texture loops below
    // read its tables without a further check.
    if (!sh || !program || !sh->desc) {
        core::log()->error("render_pass_backend: missing shader for id={} (label='{}')", d.shader.id,
                           d.label ? d.label : "");
        return;
    }
    // An empty grid has to stop here: GL rejects buffer storage of size 0, and there would be
    // nothing to draw.
    if (d.vertex_source != 0 && p.vertex_count == 0) {
        core::log()->error("render_pass_backend: empty point grid {}x{} (label='{}')", p.grid_columns, p.grid_rows,
                           d.label ? d.label : "");
        return;
    }
    const gl_format format = gl_pixel_format(dst->desc.format);
    // Depth and stencil share one texture, so either test alone needs it attached.
    const bool depth_or_stencil = d.depth_test || d.stencil_test;
    const GLuint depth_stencil = depth_or_stencil ? gl_name(dst->depth_stencil_texture) : 0;
    if (depth_or_stencil && !depth_stencil) {
        core::log()->error("render_pass_backend: destination id={} has no depth-stencil texture", d.destination.id);
        return;
    }

    gl_context_state* state = gl_current_state();
    if (!state) {
        core::log()->error("render_pass_backend: no GL state for the current context (label='{}')",
                           d.label ? d.label : "");
        return;
    }
    // A reference into the cache, inserted empty for a new key and filled in place below. If the
    // build fails, vertex_array stays 0 and the next pass with this key tries again.
    auto& entry = state->pipelines[PipelineKey{d.shader.id, format.internal_format, render_pass_bits(d)}];
    if (!entry.vertex_array) {
        entry.vertex_array = build_vertex_array(d);
        entry.bits = render_pass_bits(d);
        entry.vertex_source = d.vertex_source;
        entry.vertex_descriptor = d.vertex_descriptor;
    }
    if (!entry.vertex_array) {
        core::log()->error("render_pass_backend: pipeline for shader '{}' failed to build", sh->name);
        return;
    }
    const GLuint fbo = gl_framebuffer_for(color, depth_stencil);
    // No message here, since gl_framebuffer_for logs an incomplete framebuffer itself.
    if (!fbo)
        return;

    // Work is encoded only into a buffer that a queue of this context holds open.
    void* cb = d.own_command_buffer ? d.own_command_buffer : (rs ? rs->command_buffer : nullptr);
    // Null when the command buffer is not open in a queue of this context. The vertex buffers
    // below are still prepared then, but nothing is cleared or drawn.
    gl_command_queue* queue = state->queue_with_open(cb);
    const bool encoding = queue != nullptr;

    auto* g = get_globals();
    // Taken after the last check that can fail. From here on control must reach return_slot, so an
    // early return added below would lose the slot.
    const int slot = g->quad_slots.take();
    if (slot == quad_slot_ring::no_slot) {
        core::log()->error("render_pass_backend: no free quad slot (label='{}')", d.label ? d.label : "");
        return;
    }

    {
        // Built before the first state change; the end of this block restores the state, ahead of
        // return_slot.
        gl_saved_state saved;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        // Puts clip-space y = +1 at row 0 of the target and lets clip depth run from 0 to 1.
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        // Scissor and colour mask would restrict the clear below as well as the draw.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_CULL_FACE);
        glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

        // Vertex buffer of the slot.
        if (d.vertex_source == 0) {
            float vertices[quad_vertex_bytes / sizeof(float)];
            // Corners in triangle-strip order: the first three make one triangle, the last three
            // the other, and together they cover the viewport.
            const float positions[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
            for (int i = 0; i < 4; ++i) {
                // Vertex i fills floats 4i to 4i + 3, so four vertices take 16 floats, the 64
                // bytes of quad_vertex_bytes.
                vertices[i * 4 + 0] = positions[i][0];
                vertices[i * 4 + 1] = positions[i][1];
                vertices[i * 4 + 2] = quad_uvs[i][0];
                vertices[i * 4 + 3] = quad_uvs[i][1];
            }
            void*& buffer = g->quad_vertex_buffers[static_cast<std::size_t>(slot)];
            if (!buffer) {
                GLuint name = 0;
                glCreateBuffers(1, &name);
                // The storage has a fixed size and lives on with the slot. Without
                // GL_DYNAMIC_STORAGE_BIT the glNamedBufferSubData of later passes would be an
                // error.
                glNamedBufferStorage(name, sizeof vertices, vertices, GL_DYNAMIC_STORAGE_BIT);
                buffer = gl_handle(name);
            } else {
                glNamedBufferSubData(gl_name(buffer), 0, sizeof vertices, vertices);
            }
            // Passes with the same key share the vertex array but may hold different slots, so the
            // buffer is attached every time.
            glVertexArrayVertexBuffer(entry.vertex_array, 1, gl_name(buffer), 0, 16);
        } else if (d.vertex_descriptor) {
            const std::uint32_t key = grid_key(p.grid_columns, p.grid_rows);
            GLuint grid = 0;
            // Grids are cached by their dimensions. The map gives the index of the slot whose
            // buffer holds the points, which need not be the slot this pass took.
            if (const auto it = g->grid_buffer_map.find(key); it != g->grid_buffer_map.end()) {
                grid = gl_name(g->grid_vertex_buffers[static_cast<std::size_t>(it->second)]);
            } else {
                static std::vector<float> vertices_v;
                const std::size_t count = p.vertex_count;
                // The scratch vector grows to the largest grid seen and is then reused. Two floats
                // per point: 6 points need 12 floats, uploaded as 6 * 8 = 48 bytes.
                if (vertices_v.size() < 2 * count)
                    vertices_v.resize(2 * count);
                fill_point_grid(vertices_v.data(), p.grid_columns, p.grid_rows);
                void*& buffer = g->grid_vertex_buffers[static_cast<std::size_t>(slot)];
                // The slot may still hold a grid of another size. Its map entry has to go with the
                // buffer, or a later pass asking for that size would find this slot and draw the
                // wrong points.
                if (buffer) {
                    gl_delete_buffer(buffer);
                    std::erase_if(g->grid_buffer_map, [slot](const auto& kv) { return kv.second == slot; });
                }
                glCreateBuffers(1, &grid);
                // Flags 0 make the contents fixed from the CPU side, which is why a new grid gets
                // a new buffer rather than an update of the old one.
                glNamedBufferStorage(grid, static_cast<GLsizeiptr>(count * 8), vertices_v.data(), 0);
                buffer = gl_handle(grid);
                g->grid_buffer_map[key] = slot;
            }
            glVertexArrayVertexBuffer(entry.vertex_array, 1, grid, 0, 8);
        }

        if (encoding) {
            // Load action 0 clears; other values keep what the target holds.
            if (d.load_action == 0) {
                gl_clear_color(fbo, format, d.clear_color);
                if (depth_or_stencil) {
                    // The clear obeys the depth and stencil write masks, so both are opened first.
                    // The depth mask is set again below to suit the test.
                    glDepthMask(GL_TRUE);
                    glStencilMask(0xFF);
                    glClearNamedFramebufferfi(fbo, GL_DEPTH_STENCIL, 0, 1.0f, 0);
                }
            }
            glUseProgram(program);
            glBindVertexArray(entry.vertex_array);

            // Blend state.
            if (d.blend) {
                glEnablei(GL_BLEND, 0);
                glBlendEquationSeparatei(0, GL_FUNC_ADD, GL_FUNC_ADD);
                // Mode 0 weights the target by one minus source alpha, other modes add to it in
                // full. With source alpha 0.25, a target value of 0.4 contributes 0.3 or 0.4.
                const GLenum dst_factor = d.blend_mode != 0 ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA;
                glBlendFuncSeparatei(0, GL_SRC_ALPHA, dst_factor, GL_SRC_ALPHA, dst_factor);
            } else {
                glDisablei(GL_BLEND, 0);
            }

            // Depth and stencil state, made for every such pass.
            if (depth_or_stencil) {
                glEnable(GL_DEPTH_TEST);
                // A pass with the stencil test alone lets every depth through and writes none, so
                // the depth values stay as they were.
                glDepthFunc(d.depth_test ? GL_LESS : GL_ALWAYS);
                glDepthMask(d.depth_test ? GL_TRUE : GL_FALSE);
                if (d.stencil_test) {
                    glEnable(GL_STENCIL_TEST);
                    // Passes while stencil_ref is greater than the stored value, and each fragment
                    // that gets past this test adds one, even if depth then rejects it. From a
                    // clear to 0 with ref 1, the first fragment on a pixel passes (1 > 0) and
                    // stores 1; the second fails (1 > 1) and leaves it. In effect ref limits how
                    // many layers a pixel takes.
                    glStencilFunc(GL_GREATER, d.stencil_ref, 0xFF);
                    glStencilOp(GL_KEEP, GL_INCR, GL_INCR);
                } else {
                    glDisable(GL_STENCIL_TEST);
                }
            } else {
                glDisable(GL_DEPTH_TEST);
                glDisable(GL_STENCIL_TEST);
            }

            // Uniform blocks: entry i at binding point i, for both stages.
            auto* dev = current_device();
            const std::size_t max_block = dev ? static_cast<std::size_t>(dev->max_uniform_block_size) : 16384;
            for (int i = 0; i < max_pass_uniforms; ++i) {
                const auto& u = d.uniforms[static_cast<std::size_t>(i)];
                if (u.size == 0)
                    continue;
                const std::size_t declared = sh->desc->uniform_blocks[i].size;
                // Covers the larger of the caller's bytes and the declared block, rounded up to
                // 16. For 100 bytes against 64 declared that is (100 + 15) / 16 * 16 = 112.
                const std::size_t bound = (std::max<std::size_t>(u.size, declared) + 15) / 16 * 16;
                // A skipped block leaves its binding point unchanged, and the pass still draws.
                if (!u.data || bound > max_block) {
                    core::log()->error("render_pass_backend: uniform block {} of {} bytes skipped (label='{}')", i,
                                       u.size, d.label ? d.label : "");
                    continue;
                }
                GLuint ring = 0;
                const GLintptr offset = gl_push_uniforms(*state, u.data, u.size, bound, &ring);
                if (offset >= 0)
                    glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), ring, offset,
                                      static_cast<GLsizeiptr>(bound));
            }

            glViewportIndexedf(0, p.viewport[0], p.viewport[1], p.viewport[2], p.viewport[3]);
            glDepthRangeIndexed(0, 0.0, 1.0);

            // Textures by slot of the shader's tables.
            const int max_units = dev && dev->max_texture_units > 0 ? dev->max_texture_units : 16;
            for (const auto& binding : d.textures) {
                // A negative slot marks the end of the list.
                if (binding.slot < 0)
                    break;
                if (binding.slot >= shaders::max_textures) {
                    core::log()->error("render_pass_backend: texture slot {} out of range (shader '{}')", binding.slot,
                                       sh->name);
                    continue;
                }
                // The slot indexes the shader's table, and the entry there gives the real texture
                // unit. A failed lookup skips this one texture and the pass carries on.
                const auto& entry_desc = sh->desc->textures[binding.slot];
                const int unit = entry_desc.binding;
                texture_data* t = res->get_texture_data(binding.texture);
                if (unit < 0 || unit >= max_units || entry_desc.stage == shaders::shader_stage::none) {
                    core::log()->error("render_pass_backend: shader '{}' has no texture at slot {}", sh->name,
                                       binding.slot);
                    continue;
                }
                if (!t || !t->textures[t->current & 1]) {
                    core::log()->error("render_pass_backend: missing texture id={} at slot {} (shader '{}')",
                                       binding.texture.id, binding.slot, sh->name);
                    continue;
                }
                glBindTextureUnit(static_cast<GLuint>(unit), gl_name(t->textures[t->current & 1]));
                glBindSampler(static_cast<GLuint>(unit), gl_name(t->sampler));
                // gl_saved_state unbinds the samplers listed here; one left behind would override
                // the parameters of whatever texture uses the unit next.
                saved.sampler_units.push_back(static_cast<GLuint>(unit));
            }

            glDrawArrays(gl_primitive(d.primitive), 0, static_cast<GLsizei>(p.vertex_count));
        }
    }
    // The queue matters only for a pass with its own command buffer, whose completion then
    // releases the slot. This runs whether or not anything was drawn.
    return_slot(d, slot, d.own_command_buffer ? queue : nullptr);
}

} // namespace orvo::system
