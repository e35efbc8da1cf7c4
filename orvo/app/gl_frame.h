// The shell's OpenGL side of a frame: GPU timestamps of a frame's work, the ImGui draw with framework texture handles resolved, the
// screenshot copy of the default framebuffer and its textures, and the GPU information lines. No GL
// type appears here. Main thread, with the window's GL context current.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "orvo/app/imgui/widgets.h"
#include "orvo/app/presented_frame.h"
#include "orvo/system/handles.h"

struct ImDrawData;
struct GLFWwindow;

namespace orvo::shell::gl {

// GPU timestamps around a command buffer's work (two GL_TIMESTAMP queries of the current context).
// Reading them blocks until the GPU wrote them, so read only buffers known to be complete.
void begin_timestamps(unsigned (&queries)[2]);
void end_timestamp(const unsigned (&queries)[2]);
// Seconds of both stamps; 0 for stamps never issued. Frees the queries.
void take_timestamps(unsigned (&queries)[2], double& start_s, double& end_s);

// Viewport to the framebuffer and clear to opaque black.
void begin_default_framebuffer(int width, int height);
// Replaces the texture ids that are framework handles with their GL texture (of the slot's current
// side); ids that are GL textures already stay.
void resolve_texture_ids(ImDrawData* draw_data);
// Draws ImGui's data with the GL renderer back end, texture ids resolved first.
void render_imgui(ImDrawData* draw_data);
// The same for `area` of a width x height framebuffer alone: that area is cleared to opaque black and
// every command is clipped to it. The rest of the back buffer is left as it is.
void render_imgui_area(ImDrawData* draw_data, int width, int height, const screen_area& area);
// Whether the window's context can show a part of its back buffer alone (GLX with
// GLX_MESA_copy_sub_buffer); with its context current.
bool can_present_area(GLFWwindow* window);
// Shows `area` of the back buffer of the window, framebuffer `height` pixels high; the rest of the
// window keeps what it shows.
void present_area(GLFWwindow* window, int height, const screen_area& area);

// The framework's pixel format of a GL internal format (GL_RGBA8 -> rgba8_unorm; the back end keeps
// bgra8_unorm in RGBA8 storage too, so the inverse answers rgba8_unorm); none for a GL format no
// pixel format maps to (sRGB, compressed, 16-bit packed, stencil-only and the rest). No thread rule.
system::texture::pixel_format from_gl_pixel_format(unsigned internal_format);
// The format of the windows' drawable and of the screenshot textures copied from it: 8-bit RGBA,
// bytes in R, G, B, A order. No thread rule; needs no context.
system::texture::pixel_format drawable_pixel_format();

// A 2D render-target texture in the resource pools holding a GL texture of width x height in the
// drawable's format; 0 when the pools are missing or full (logged).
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

} // namespace orvo::shell::gl
