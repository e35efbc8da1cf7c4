/*
 * Models command buffers on top of immediate GL. A buffer starts in m_open with a timestamp, moves
 * to m_committed when commit adds a second timestamp and a fence, and leaves through
 * complete_front, which reads the times, frees the GL objects and runs the handlers. The polling
 * and waiting methods differ only in how they decide that the front buffer is done; they all
 * finish buffers from the front, so handlers run in commit order. Each queue binds once to a
 * context state record and keeps it alive.
 */
#include <epoxy/gl.h>

#include "orvo/system/backend_gl/gl_device.h"

#include <algorithm>

#include "orvo/core/logger.h"
#include "orvo/system/backend_gl/gl_context_state.h"
#include "orvo/system/globals.h"

namespace orvo::system::gl {

// Has no destructor that frees GL names: complete_front or free_unfinished must delete the queries
// and the fence before the record goes.
struct gl_command_buffer {
    std::string label;
    std::vector<gl_completed_handler> handlers;
    GLsync fence = nullptr;
    GLuint queries[2] = {0, 0};
};

namespace {

const char* gl_text(GLenum name) {
    // glGetString returns null on error, and building a std::string from null is undefined, so
    // null becomes an empty string.
    const auto* s = reinterpret_cast<const char*>(glGetString(name));
    return s ? s : "";
}

} // namespace

bool gl_device::init_from_current_context() {
    // epoxy encodes the version as 10 * major + minor, so 4.5 reads as 45.
    const int version = epoxy_gl_version();
    if (version < 45) {
        core::log()->error("gl_device::init_from_current_context: OpenGL 4.5 core required (context version {})",
                           version);
        return false;
    }
    vendor = gl_text(GL_VENDOR);
    renderer = gl_text(GL_RENDERER);
    this->version = gl_text(GL_VERSION);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &max_texture_units);
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &uniform_offset_alignment);
    glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &max_uniform_block_size);
    // Keeps the alignment usable as a divisor when offsets are rounded up.
    uniform_offset_alignment = std::max(uniform_offset_alignment, 1);
    // Core since GL 4.6; older contexts need one of the two extensions.
    anisotropic_filtering = epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic") ||
                            epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic");
    spirv = epoxy_gl_version() >= 46 || epoxy_has_gl_extension("GL_ARB_gl_spirv");
    memory_info = epoxy_has_gl_extension("GL_NVX_gpu_memory_info");
    return true;
}

gl_command_queue::gl_command_queue() { state(); }

gl_command_queue::~gl_command_queue() {
    // Must come first, while m_state can still tell whether the queue's context is current. The
    // queue then leaves the record's list, which holds raw pointers and would otherwise dangle for
    // as long as other queues share the record.
    free_unfinished();
    if (m_state)
        std::erase(m_state->queues, this);
}

gl_context_state* gl_command_queue::state() {
    // Binding happens once. Later calls return the same record even if another context is current
    // by then; with no context current, the next call tries again.
    if (!m_state) {
        m_state = gl_acquire_context_state();
        if (m_state)
            m_state->queues.push_back(this);
    }
    return m_state.get();
}

void gl_command_queue::free_unfinished() {
    const std::size_t count = m_open.size() + m_committed.size();
    if (count == 0)
        return;
    if (!m_state || !m_state->is_current()) {
        // Names of another context must not be deleted here; the queue's context frees them when it goes.
        core::log()->warn("gl_command_queue: context not current; the queries and fences of {} unfinished command "
                          "buffers go with the context",
                          count);
        return;
    }
    for (auto* list : {&m_open, &m_committed}) {
        for (auto& cb : *list) {
            glDeleteQueries(2, cb->queries);
            if (cb->fence)
                glDeleteSync(cb->fence);
        }
        list->clear();
    }
}

gl_command_buffer_objects gl_command_queue::objects_of(const void* cb) const {
    for (const auto* list : {&m_open, &m_committed})
        for (const auto& p : *list)
            if (p.get() == cb)
                return {{p->queries[0], p->queries[1]}, p->fence};
    return {};
}

void* gl_command_queue::new_command_buffer(const char* label) {
    state();
    auto cb = std::make_unique<gl_command_buffer>();
    cb->label = label ? label : "";
    glCreateQueries(GL_TIMESTAMP, 2, cb->queries);
    // The GPU writes this timestamp when it reaches the command, so it marks the start of the
    // batch on the GPU's timeline, not the time of this call.
    glQueryCounter(cb->queries[0], GL_TIMESTAMP);
    m_open.push_back(std::move(cb));
    // The record is heap-allocated, so its address survives growth of m_open and the move to
    // m_committed.
    return m_open.back().get();
}

bool gl_command_queue::is_live(const void* cb) const {
    if (!cb)
        return false;
    const auto same = [cb](const auto& p) { return p.get() == cb; };
    return std::any_of(m_open.begin(), m_open.end(), same) || std::any_of(m_committed.begin(), m_committed.end(), same);
}

bool gl_command_queue::is_committed(const void* cb) const {
    return cb && std::any_of(m_committed.begin(), m_committed.end(), [cb](const auto& p) { return p.get() == cb; });
}

bool gl_command_queue::add_completed_handler(void* cb, gl_completed_handler handler) {
    // Both lists are searched, so a handler can still be added after commit, up to the moment the
    // buffer completes.
    for (auto* list : {&m_open, &m_committed})
        for (auto& p : *list)
            if (p.get() == cb) {
                p->handlers.push_back(std::move(handler));
                return true;
            }
    return false;
}

bool gl_command_queue::commit(void* cb) {
    const auto it = std::find_if(m_open.begin(), m_open.end(), [cb](const auto& p) { return p.get() == cb; });
    if (it == m_open.end()) {
        core::log()->error("gl_command_queue::commit: not an open command buffer ({})", cb);
        return false;
    }
    auto& buffer = **it;
    // The end timestamp goes in before the fence, so a signalled fence means both query results
    // are ready and complete_front does not stall reading them.
    glQueryCounter(buffer.queries[1], GL_TIMESTAMP);
    buffer.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // poll tests the fence without a flush flag, so the commands must be flushed here or the fence
    // might never signal.
    glFlush();
    m_committed.push_back(std::move(*it));
    m_open.erase(it);
    return true;
}

void gl_command_queue::complete_front() {
    // Taken off the list before its handlers run, so a handler that polls or waits cannot complete
    // the same buffer twice.
    std::unique_ptr<gl_command_buffer> cb = std::move(m_committed.front());
    m_committed.erase(m_committed.begin());
    gl_command_buffer_info info;
    info.command_buffer = cb.get();
    info.label = cb->label;
    GLuint64 t0 = 0, t1 = 0;
    glGetQueryObjectui64v(cb->queries[0], GL_QUERY_RESULT, &t0);
    glGetQueryObjectui64v(cb->queries[1], GL_QUERY_RESULT, &t1);
    // Timestamps are in nanoseconds: 2,000,000 becomes 0.002 seconds.
    info.gpu_start_seconds = static_cast<double>(t0) * 1e-9;
    info.gpu_end_seconds = static_cast<double>(t1) * 1e-9;
    glDeleteQueries(2, cb->queries);
    if (cb->fence)
        glDeleteSync(cb->fence);
    // The record stays allocated while its handlers run, so a handler may still name it.
    for (auto& h : cb->handlers)
        if (h)
            h(info);
}

void gl_command_queue::poll() {
    while (!m_committed.empty()) {
        // A zero timeout makes this a pure test. The first unsignalled fence ends the loop, so a
        // newer buffer never completes ahead of an older one.
        const GLenum r = glClientWaitSync(m_committed.front()->fence, 0, 0);
        if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED)
            return;
        complete_front();
    }
}

void gl_command_queue::wait_until_completed(void* cb) {
    if (std::any_of(m_open.begin(), m_open.end(), [cb](const auto& p) { return p.get() == cb; }))
        commit(cb);
    // With A, B and C committed, waiting for B completes A, then B, and leaves C pending. A
    // pointer this queue does not know returns at once.
    while (is_committed(cb)) {
        glClientWaitSync(m_committed.front()->fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
        complete_front();
    }
}

void gl_command_queue::wait_idle() {
    // The list is checked afresh each round, so buffers committed by a handler are waited for too.
    while (!m_committed.empty()) {
        glClientWaitSync(m_committed.front()->fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
        complete_front();
    }
}

void gl_command_queue::wait_for_frame_slot(std::size_t max_in_flight) {
    poll();
    // With max_in_flight 2 and three committed, two are completed and one remains. 0 counts as 1,
    // which drains the list.
    while (!m_committed.empty() && m_committed.size() >= std::max<std::size_t>(max_in_flight, 1)) {
        glClientWaitSync(m_committed.front()->fence, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
        complete_front();
    }
}

// static_cast checks nothing at run time, so the global must really hold this type.
gl_command_queue* current_queue() { return static_cast<gl_command_queue*>(get_globals()->command_queue); }
gl_device* current_device() { return static_cast<gl_device*>(get_globals()->device); }

} // namespace orvo::system::gl
