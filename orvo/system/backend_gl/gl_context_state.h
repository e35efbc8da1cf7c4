// The GL objects that belong to one context: framebuffers and vertex arrays are not shared between
// contexts, so each context (main window, secondary window) keeps its own framebuffer cache, the
// vertex arrays of both pass kinds, the uniform ring and the geometry stream. The queues made on a
// context share its record; the last one to go releases it. A pass uses the record of the context
// current on its thread. Main thread only.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvo/system/backend_gl/gl_stream_buffer.h"
#include "orvo/system/render_pass_desc.h"

namespace orvo::system::gl {

class gl_command_queue;

// A full-target pass pipeline: the vertex array of its vertex layout and the bits it was built with.
struct gl_pipeline_info {
    GLuint vertex_array = 0; // 0: not built (yet)
    std::uint64_t bits = 0;
    int vertex_source = 0;
    bool vertex_descriptor = true;
};

// std140 blocks streamed into one buffer and bound by range.
class gl_uniform_ring {
public:
    static constexpr GLsizeiptr size = 4 << 20;

    // Copies bytes (zero-padded to `bound`) and returns the offset, -1 when the buffer cannot be made.
    GLintptr push(const void* data, std::size_t bytes, std::size_t bound, GLint alignment);
    GLuint buffer() const { return m_buffer; }
    void release();

private:
    GLuint m_buffer = 0;
    GLsizeiptr m_head = 0;
    std::vector<std::uint8_t> m_scratch;
};

struct gl_context_state {
    explicit gl_context_state(void* native_context) : context(native_context) {}
    ~gl_context_state();
    gl_context_state(const gl_context_state&) = delete;
    gl_context_state& operator=(const gl_context_state&) = delete;

    void* const context; // the platform's context handle

    std::map<std::pair<GLuint, GLuint>, GLuint> framebuffers; // {colour, depth-stencil} -> framebuffer
    std::unordered_map<PipelineKey, gl_pipeline_info, PipelineKeyHash> pipelines;
    std::unordered_map<PipelineKey, GLuint, PipelineKeyHash> geometry_pipelines; // vertex arrays
    gl_uniform_ring uniforms;
    gl_stream_buffer geometry_vertices;
    // Names dropped while another context was current, deleted when this one is current again.
    std::vector<GLuint> orphaned_framebuffers;
    std::vector<GLuint> orphaned_vertex_arrays;
    std::vector<GLuint> orphaned_queries; // of off-thread work dropped at release
    // The queues made on this context (not owned).
    std::vector<gl_command_queue*> queues;

    bool is_current() const;
    // Deletes every object (context current) or hands the names to the orphan lists (another
    // context current: they go when this one is current again, or with the context).
    void release_objects();
    // Deletes the orphaned names. Context current.
    void delete_orphans();
    // The queue of this context holding cb open, or null.
    gl_command_queue* queue_with_open(const void* cb) const;
};

// The platform's handle of the context current on this thread, null when none is.
void* gl_native_current_context();

// The record of the current context, made and registered when there is none yet; null when no
// context is current.
std::shared_ptr<gl_context_state> gl_acquire_context_state();
// The registered record of the current context with its orphans deleted. When none is registered,
// the queue stored by start-up is bound to the current context first; null when that fails too.
gl_context_state* gl_current_state();
// Every registered record, the current context's included.
std::vector<gl_context_state*> gl_all_states();

} // namespace orvo::system::gl
