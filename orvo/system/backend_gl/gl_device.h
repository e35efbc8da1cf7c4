// Device and command-queue stand-ins of the GL back end. GL runs immediately on the main thread's
// current context, so a command buffer is a record of one batch of submitted work: commit places a
// fence after it, and poll() completes the buffers whose fence has signalled, in commit order, by
// running their completed handlers on the main thread. Every member is main-thread only, with the
// queue's GL 4.5 core context current (one context per window, the secondary sharing with the main
// one); a queue holds the per-context state record of its context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvo::system::gl {

// The device: what the current context reports. Stored as system_desc::device.
struct gl_device {
    std::string vendor;
    std::string renderer;
    std::string version;
    int max_texture_size = 0;
    int max_texture_units = 0;
    int uniform_offset_alignment = 256;
    int max_uniform_block_size = 16384;
    bool anisotropic_filtering = false;
    bool spirv = false;
    // GL_NVX_gpu_memory_info (NVIDIA and Mesa's AMD drivers): the only source of memory figures.
    bool memory_info = false;

    // Reads the current context; false (and an error line) when there is none or it is below 4.5.
    bool init_from_current_context();
};

// What a completed handler learns about its buffer.
struct gl_command_buffer_info {
    void* command_buffer = nullptr;
    std::string label;
    double gpu_start_seconds = 0.0; // GL_TIMESTAMP at creation and at commit, in seconds
    double gpu_end_seconds = 0.0;
};

using gl_completed_handler = std::function<void(const gl_command_buffer_info&)>;

struct gl_command_buffer;
struct gl_context_state;

// The GL objects of one command buffer (its two timestamp queries and its fence, 0 / null when not
// made), for diagnostics.
struct gl_command_buffer_objects {
    unsigned queries[2] = {0, 0};
    void* fence = nullptr;
};

// The command queue. Stored as system_desc::command_queue. It belongs to the context current when
// it was made, or, made with none current, to the one current at its first use. Destroying it
// forgets pending buffers without running their handlers; their queries and fences are deleted when
// its context is current then, and otherwise left to the context's destruction (logged).
class gl_command_queue {
public:
    gl_command_queue();
    ~gl_command_queue();
    gl_command_queue(const gl_command_queue&) = delete;
    gl_command_queue& operator=(const gl_command_queue&) = delete;

    // A new open buffer; the pointer is the opaque command buffer of the render system and stays
    // valid until the buffer completed.
    void* new_command_buffer(const char* label = "");
    // Whether cb names a buffer that is open or committed and not yet completed.
    bool is_live(const void* cb) const;
    bool is_committed(const void* cb) const;
    // Adds a handler run once cb completed; false (handler dropped) for a buffer that is not live.
    bool add_completed_handler(void* cb, gl_completed_handler handler);
    // Fences and flushes cb's work; false for a buffer that is not open.
    bool commit(void* cb);
    // Completes every committed buffer whose fence signalled, oldest first.
    void poll();
    // Waits for cb's fence (committing an open cb first), then completes it and every older buffer.
    void wait_until_completed(void* cb);
    // Commits nothing; waits for every committed buffer and completes them.
    void wait_idle();
    // The frames-in-flight slot: waits on the oldest committed buffers until fewer than
    // max_in_flight buffers are committed and not completed (a frame that commits a main and an
    // async buffer and allows two frames in flight passes 3).
    void wait_for_frame_slot(std::size_t max_in_flight = 2);
    std::size_t committed_count() const { return m_committed.size(); }
    std::size_t open_count() const { return m_open.size(); }
    gl_command_buffer_objects objects_of(const void* cb) const;

    // The state record of the queue's context, bound to the current context on first use; null when
    // no context was ever current.
    gl_context_state* state();

private:
    void complete_front();
    void free_unfinished();

    std::shared_ptr<gl_context_state> m_state;
    std::vector<std::unique_ptr<gl_command_buffer>> m_open;
    std::vector<std::unique_ptr<gl_command_buffer>> m_committed; // commit order
};

// The queue and device stored by system_init_backend, or null.
gl_command_queue* current_queue();
gl_device* current_device();

} // namespace orvo::system::gl
