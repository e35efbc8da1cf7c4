/*
 * Places uploads one after another in the mapped memory and goes back to offset 0 when one does
 * not fit in the tail. write fences the previous upload, grows the ring if needed, waits for
 * fences over its target, copies, and remembers the new range as unfenced. fence_last_write turns
 * that range into a queue entry, so the draws that read it belong between the two calls.
 */
#include "orvo/system/backend_gl/gl_stream_buffer.h"

#include <algorithm>
#include <cstring>

#include "orvo/core/logger.h"

namespace orvo::system::gl {
namespace {

// Storage and mapping share these flags because GL permits a persistent, coherent mapping only on
// storage created with the same bits.
constexpr GLbitfield map_flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;

bool signalled(GLsync s, GLuint64 timeout_ns, GLbitfield flags) {
    const GLenum r = glClientWaitSync(s, flags, timeout_ns);
    // A failed wait counts as done, or the loop in wait_for would spin forever.
    return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED || r == GL_WAIT_FAILED;
}

} // namespace

bool gl_stream_buffer::make(std::size_t size) {
    release();
    GLuint name = 0;
    glCreateBuffers(1, &name);
    if (!name)
        return false;
    glNamedBufferStorage(name, static_cast<GLsizeiptr>(size), nullptr, map_flags);
    void* p = glMapNamedBufferRange(name, 0, static_cast<GLsizeiptr>(size), map_flags);
    if (!p) {
        core::log()->error("gl_stream_buffer: cannot map a vertex stream of {} bytes", size);
        glDeleteBuffers(1, &name);
        return false;
    }
    m_buffer = name;
    m_mapped = static_cast<std::byte*>(p);
    m_size = size;
    m_head = 0;
    return true;
}

void gl_stream_buffer::wait_for(std::size_t begin, std::size_t end) {
    while (!m_fences.empty() && signalled(m_fences.front().sync, 0, 0)) {
        glDeleteSync(m_fences.front().sync);
        m_fences.pop_front();
    }
    // Ends are exclusive: 0 to 256 and 256 to 512 do not overlap.
    const auto overlaps = [begin, end](const fenced_range& f) { return f.begin < end && begin < f.end; };
    // The GPU finishes in order: waiting on the oldest fence until no fenced range overlaps.
    while (std::any_of(m_fences.begin(), m_fences.end(), overlaps)) {
        // The flush makes sure the fence reaches the GPU; a timeout only means another try.
        while (!signalled(m_fences.front().sync, 1'000'000'000ull, GL_SYNC_FLUSH_COMMANDS_BIT)) {
        }
        glDeleteSync(m_fences.front().sync);
        m_fences.pop_front();
    }
}

gl_stream_buffer::range gl_stream_buffer::write(const void* data, std::size_t bytes) {
    if (bytes == 0 || !data)
        return {};
    fence_last_write(); // a write never lands on a range left unfenced
    if (!m_buffer || bytes > m_size / 2) {
        // A 3 MiB upload into a 4 MiB ring doubles it once, to 8 MiB.
        std::size_t size = std::max(m_size, initial_size);
        while (size < 2 * bytes)
            size *= 2;
        if (!make(size))
            return {};
    }
    // Rounds up to the alignment: a head of 300 gives offset 512.
    std::size_t offset = (m_head + alignment - 1) / alignment * alignment;
    if (offset + bytes > m_size)
        offset = 0;
    wait_for(offset, offset + bytes);
    std::memcpy(m_mapped + offset, data, bytes);
    m_head = offset + bytes;
    m_last_begin = offset;
    m_last_end = offset + bytes;
    return {m_buffer, offset};
}

void gl_stream_buffer::fence_last_write() {
    if (m_last_end <= m_last_begin)
        return;
    if (GLsync s = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
        m_fences.push_back({m_last_begin, m_last_end, s});
    m_last_begin = m_last_end = 0;
}

void gl_stream_buffer::release() {
    for (auto& f : m_fences)
        glDeleteSync(f.sync);
    m_fences.clear();
    if (m_buffer) {
        glUnmapNamedBuffer(m_buffer);
        glDeleteBuffers(1, &m_buffer);
    }
    m_buffer = 0;
    m_mapped = nullptr;
    m_size = m_head = 0;
    m_last_begin = m_last_end = 0;
}

} // namespace orvo::system::gl
