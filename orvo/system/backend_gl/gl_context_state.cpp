/*
 * Keeps one record of GL objects per context and looks it up by the context current on the calling
 * thread. The registry holds weak pointers only, so a record dies with its last strong holder,
 * normally a command queue. Names that cannot be deleted because another context is current
 * collect in the orphan lists, and gl_current_state empties those lists on the next lookup made
 * with the owning context current. The registry mutex guards the list of records, not what the
 * records contain.
 */
#include "orvo/system/backend_gl/gl_context_state.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "orvo/core/logger.h"
#include "orvo/system/backend_gl/gl_device.h"

namespace orvo::system::gl {
namespace {

// Records by context, not owned: each belongs to the queues made on its context.
struct state_registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<gl_context_state>> states;
};

// Never destroyed: objects with static storage may release GL resources (and so forget framebuffers
// through it) during exit, after a function-local registry would already be gone.
state_registry& registry() {
    static state_registry* const r = new state_registry;
    return *r;
}

// The caller must hold r.mutex. Returning a shared_ptr keeps the record alive after the lock is
// dropped, even if its last queue goes in between.
std::shared_ptr<gl_context_state> find_locked(state_registry& r, void* context) {
    // Each lookup also prunes dead entries, so the list does not grow as contexts come and go.
    std::erase_if(r.states, [](const auto& w) { return w.expired(); });
    for (const auto& w : r.states)
        if (auto s = w.lock(); s && s->context == context)
            return s;
    return nullptr;
}

} // namespace

// ---- Uniform ring --------------------------------------------------------------------------------

GLintptr gl_uniform_ring::push(const void* data, std::size_t bytes, std::size_t bound, GLint alignment) {
    // The buffer is made on the first push, so a context that streams no uniforms allocates
    // nothing. Its storage is immutable, and GL_DYNAMIC_STORAGE_BIT is what permits the later
    // glNamedBufferSubData.
    if (!m_buffer) {
        glCreateBuffers(1, &m_buffer);
        if (!m_buffer)
            return -1;
        glNamedBufferStorage(m_buffer, size, nullptr, GL_DYNAMIC_STORAGE_BIT);
    }
    // Rounds the head up to a multiple of alignment, which must not be 0: with the head at 300 and
    // an alignment of 256, 555 / 256 * 256 gives 512.
    GLsizeiptr offset = (m_head + alignment - 1) / alignment * alignment;
    // A block is never split across the end. If it does not fit whole, it starts again at 0 and
    // the tail stays unused.
    if (offset + static_cast<GLsizeiptr>(bound) > size)
        offset = 0;
    // Zeroing the whole block first keeps values of an earlier push out of the padding. The copy
    // needs bytes <= bound, since the scratch holds just bound bytes.
    m_scratch.assign(bound, 0);
    std::memcpy(m_scratch.data(), data, bytes);
    // Writes into regions the GPU may still read are ordered by GL itself.
    glNamedBufferSubData(m_buffer, offset, static_cast<GLsizeiptr>(bound), m_scratch.data());
    m_head = offset + static_cast<GLsizeiptr>(bound);
    return offset;
}

void gl_uniform_ring::release() {
    if (m_buffer)
        glDeleteBuffers(1, &m_buffer);
    m_buffer = 0;
    m_head = 0;
}

// ---- The record ------------------------------------------------------------------------------------

gl_context_state::~gl_context_state() {
    // Anything still listed after this call means release_objects returned early because the
    // context was not current.
    release_objects();
    if (!orphaned_framebuffers.empty() || !orphaned_vertex_arrays.empty() || geometry_vertices.size() != 0)
        core::log()->warn("gl_context_state: context {} is not current; {} framebuffers and {} vertex arrays go "
                          "with the context",
                          context, orphaned_framebuffers.size(), orphaned_vertex_arrays.size());
}

bool gl_context_state::is_current() const { return context && context == gl_native_current_context(); }

void gl_context_state::release_objects() {
    // Names move to the orphan lists before the context check, so both outcomes share one path:
    // deleted below, or kept for later.
    for (auto& [key, fbo] : framebuffers)
        orphaned_framebuffers.push_back(fbo);
    framebuffers.clear();
    for (auto& [key, info] : pipelines)
        if (info.vertex_array)
            orphaned_vertex_arrays.push_back(info.vertex_array);
    pipelines.clear();
    for (auto& [key, vao] : geometry_pipelines)
        if (vao)
            orphaned_vertex_arrays.push_back(vao);
    geometry_pipelines.clear();
    if (!is_current())
        return; // buffers and fences are shared objects, but only this context may free them safely here
    uniforms.release();
    geometry_vertices.release();
    delete_orphans();
}

void gl_context_state::delete_orphans() {
    if (!orphaned_framebuffers.empty())
        glDeleteFramebuffers(static_cast<GLsizei>(orphaned_framebuffers.size()), orphaned_framebuffers.data());
    if (!orphaned_vertex_arrays.empty())
        glDeleteVertexArrays(static_cast<GLsizei>(orphaned_vertex_arrays.size()), orphaned_vertex_arrays.data());
    if (!orphaned_queries.empty())
        glDeleteQueries(static_cast<GLsizei>(orphaned_queries.size()), orphaned_queries.data());
    orphaned_framebuffers.clear();
    orphaned_vertex_arrays.clear();
    orphaned_queries.clear();
}

// is_live also accepts committed buffers, so the second test narrows the match to open ones.
gl_command_queue* gl_context_state::queue_with_open(const void* cb) const {
    if (!cb)
        return nullptr;
    for (gl_command_queue* q : queues)
        if (q->is_live(cb) && !q->is_committed(cb))
            return q;
    return nullptr;
}

// ---- Registry ----------------------------------------------------------------------------------------

std::shared_ptr<gl_context_state> gl_acquire_context_state() {
    void* context = gl_native_current_context();
    if (!context)
        return nullptr;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto s = find_locked(r, context))
        return s;
    // Creation happens under the same lock as the lookup, so two callers cannot register two
    // records for one context.
    auto s = std::make_shared<gl_context_state>(context);
    r.states.push_back(s);
    return s;
}

gl_context_state* gl_current_state() {
    void* context = gl_native_current_context();
    if (!context)
        return nullptr;
    std::shared_ptr<gl_context_state> s;
    {
        // The lock covers the lookup alone; the GL deletions below run without it.
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        s = find_locked(r, context);
    }
    if (!s) {
        // A queue made before its context was current binds on first use.
        if (auto* q = current_queue())
            if (gl_context_state* bound = q->state(); bound && bound->is_current())
                return bound;
        return nullptr;
    }
    s->delete_orphans();
    return s.get(); // kept alive by its queues
}

std::vector<gl_context_state*> gl_all_states() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<gl_context_state*> out;
    for (const auto& w : r.states)
        if (auto s = w.lock())
            out.push_back(s.get());
    return out;
}

} // namespace orvo::system::gl
