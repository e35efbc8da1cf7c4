// The shell's OpenGL side of a frame: command-buffer records (a fence and two timestamp queries per
// submission, two frames in flight), the ImGui draw with framework texture handles resolved, the
// screenshot copy of the default framebuffer and its textures, and the GPU information lines. No GL
// type appears here. Main thread, with the window's GL context current.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvo/app/imgui/widgets.h"
#include "orvo/system/handles.h"

struct ImDrawData;

namespace orvo::shell::gl {

// One submission: the stand-in for a command buffer. Its address is the key the render system's
// completion callbacks are filed under.
struct command_buffer {
    std::uint64_t serial = 0;
    void* fence = nullptr;       // GLsync once committed
    unsigned query_begin = 0;    // GL_TIMESTAMP queries around the submission
    unsigned query_end = 0;
    bool main = true;            // false for the frame's async buffer
    void* backend = nullptr;     // the render back end's command buffer of this submission, if any
};

// Called for each completed submission with its GPU start and end in seconds.
using completion = std::function<void(command_buffer&, double gpu_start_s, double gpu_end_s)>;

// The submissions of one window, oldest first. `slots` frames may be in flight; the async buffer of
// a frame does not take a slot of its own.
class submission_queue {
public:
    explicit submission_queue(int slots = 2) : m_slots(slots) {}
    ~submission_queue();
    submission_queue(const submission_queue&) = delete;
    submission_queue& operator=(const submission_queue&) = delete;

    // A new record with its begin timestamp queued; stays owned by the queue.
    command_buffer* begin(bool main);
    // End timestamp, fence and flush: the commit.
    void commit(command_buffer* buffer);
    // Runs `done` for every leading record whose fence has signalled, then drops it.
    void poll(const completion& done);
    // Blocks until fewer than `slots` main submissions are in flight, completing the oldest.
    void wait_for_slot(const completion& done);
    // Blocks until everything submitted has completed.
    void wait_all(const completion& done);
    int main_in_flight() const;
    std::size_t size() const { return m_buffers.size(); }

private:
    bool complete_front(bool wait, const completion& done);

    int m_slots;
    std::uint64_t m_serial = 0;
    std::deque<std::unique_ptr<command_buffer>> m_buffers;
};

// Viewport to the framebuffer and clear to opaque black.
void begin_default_framebuffer(int width, int height);
// Draws ImGui's data with the GL renderer back end; texture ids that are framework handles are
// replaced with their GL texture for the draw.
void render_imgui(ImDrawData* draw_data);

// A 2D render-target texture in the resource pools holding a GL texture of width x height RGBA8;
// 0 when the pools are missing or full (logged).
system::texture new_screen_texture(int width, int height);
void release_screen_texture(system::texture texture);
// Size and format recorded for a live texture.
bool texture_size(system::texture texture, int& width, int& height, system::texture::pixel_format& format);
// Copies the default framebuffer (width x height) into the texture, top row first.
void copy_default_framebuffer(system::texture destination, int width, int height);
// Reads a live RGBA8 texture back, rows top first, 4 bytes per pixel.
bool read_texture_rgba8(system::texture texture, std::vector<std::uint8_t>& pixels, int& width, int& height);

// ImGui::SetTextureLookup over the resource pools.
bool texture_lookup(system::texture texture, ImGui::texture_info& info);

// ("Vendor", ...), ("Adapter", ...), ("Device ID", ...) of the current context.
std::vector<std::pair<std::string, std::string>> renderer_info();

} // namespace orvo::shell::gl
