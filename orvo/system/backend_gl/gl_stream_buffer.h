// One vertex buffer that every geometry upload of a context streams into, in place of a buffer per
// quad slot: a persistently mapped ring whose ranges are fenced after the draws that read them, so a
// write waits only for a range the GPU may still read. Main thread, its context current.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <deque>

namespace orvo::system::gl {

class gl_stream_buffer {
public:
    static constexpr std::size_t initial_size = std::size_t{4} << 20;
    static constexpr std::size_t alignment = 256;

    struct range {
        GLuint buffer = 0; // 0: nothing written
        std::size_t offset = 0;
    };

    gl_stream_buffer() = default;
    gl_stream_buffer(const gl_stream_buffer&) = delete;
    gl_stream_buffer& operator=(const gl_stream_buffer&) = delete;

    // Copies bytes into the ring after the GPU finished with the range they land on. An upload larger
    // than half the ring moves to a new buffer of at least twice its size (the old one is deleted; GL
    // keeps its storage while queued work reads it). {0, 0} when bytes is 0 or no buffer can be made.
    range write(const void* data, std::size_t bytes);
    // Fences the range of the last write; call once the draws that read it are issued.
    void fence_last_write();
    // Deletes the buffer and the fences. Context current.
    void release();

    std::size_t size() const { return m_size; }
    std::size_t pending_fences() const { return m_fences.size(); }

private:
    struct fenced_range {
        std::size_t begin = 0, end = 0;
        GLsync sync = nullptr;
    };

    bool make(std::size_t size);
    void wait_for(std::size_t begin, std::size_t end);

    GLuint m_buffer = 0;
    std::byte* m_mapped = nullptr;
    std::size_t m_size = 0;
    std::size_t m_head = 0;
    std::size_t m_last_begin = 0, m_last_end = 0; // unfenced when end > begin
    std::deque<fenced_range> m_fences;            // oldest first
};

} // namespace orvo::system::gl
