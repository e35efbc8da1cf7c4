// GL glue of the shell. Sections: timestamps, ImGui draw, pixel formats, screenshot textures.
#include <epoxy/gl.h>

#include "orvo/app/gl_frame.h"

#include <algorithm>
#include <cstdint>

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "orvo/core/logger.h"
#include "orvo/system/globals.h"
#include "orvo/system/resource_system.h"

namespace orvo::shell::gl {
namespace {

// Query name 0 skips GL and gives 0 seconds. GL counts timestamps in nanoseconds, so 2,500,000,000
// becomes 2.5.
double query_seconds(unsigned query) {
    GLuint64 ns = 0;
    if (query)
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
    return static_cast<double>(ns) * 1e-9;
}

// The default framebuffer GLFW gives the windows holds 8-bit RGBA.
constexpr GLenum drawable_internal_format = GL_RGBA8;

// The pool keeps a GL name widened into a pointer, so it is cast back here, not dereferenced. The
// mask keeps the index within the two sides.
GLuint gl_name(const system::texture_data& slot) {
    return static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(slot.textures[slot.current & 1]));
}

} // namespace

// ---- Timestamps ----------------------------------------------------------------------------------

void begin_timestamps(unsigned (&queries)[2]) {
    GLuint q[2] = {0, 0};
    glCreateQueries(GL_TIMESTAMP, 2, q);
    queries[0] = q[0];
    queries[1] = q[1];
    // Only the first stamp is issued here; the second query exists already but gets its stamp from
    // end_timestamp after the work.
    glQueryCounter(queries[0], GL_TIMESTAMP);
}

void end_timestamp(const unsigned (&queries)[2]) {
    // Queries never begun hold 0 and are passed over.
    if (queries[1])
        glQueryCounter(queries[1], GL_TIMESTAMP);
}

void take_timestamps(unsigned (&queries)[2], double& start_s, double& end_s) {
    start_s = query_seconds(queries[0]);
    end_s = query_seconds(queries[1]);
    GLuint q[2] = {queries[0], queries[1]};
    // glDeleteQueries ignores zero names, so one live query is enough to pass both.
    if (q[0] || q[1])
        glDeleteQueries(2, q);
    // With the names cleared, a second call reads 0 for both stamps instead of asking for deleted
    // queries.
    queries[0] = queries[1] = 0;
}

// ---- ImGui draw ----------------------------------------------------------------------------------

void begin_default_framebuffer(int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    // glClear obeys the scissor test; one left on by earlier drawing would leave part of the
    // framebuffer uncleared.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// Rewrites the commands in place. The GL names it stores lie below the handle range, so a second
// pass over the same draw data leaves them alone.
void resolve_texture_ids(ImDrawData* draw_data) {
    if (!draw_data)
        return;
    auto* resources = system::resource_system::ptr;
    // Handles carry a generation of at least 2 in their top byte; GL texture names stay far below.
    for (int i = 0; i < draw_data->CmdListsCount; ++i) {
        for (ImDrawCmd& cmd : draw_data->CmdLists[i]->CmdBuffer) {
            const auto id = reinterpret_cast<std::uintptr_t>(cmd.TextureId);
            // Handles have bits set above the index bits and fit in 32 bits; an id outside that
            // range is taken as a GL name.
            if (id < (std::uintptr_t{1} << system::resource_index_bits) || id > 0xFFFFFFFFu)
                continue;
            // Stays 0, GL's "no texture", when the handle's slot is gone or there is no resource
            // system, so the raw handle never reaches GL as a name.
            GLuint name = 0;
            if (resources)
                if (auto* slot = resources->textures.lookup(static_cast<system::resource_id>(id)))
                    name = gl_name(*slot);
            cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name));
        }
    }
}

void render_imgui(ImDrawData* draw_data) {
    if (!draw_data)
        return;
    resolve_texture_ids(draw_data);
    ImGui_ImplOpenGL3_RenderDrawData(draw_data);
}

// The clip rectangles are narrowed in the draw data itself, so that data remains limited to the
// area after the call.
void render_imgui_area(ImDrawData* draw_data, int width, int height, const screen_area& area) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glEnable(GL_SCISSOR_TEST);
    // GL counts y from the bottom while the area counts from the top: in a framebuffer 600 high,
    // an area at y 100 and 50 high starts at 450.
    glScissor(area.x, height - area.y - area.height, area.width, area.height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    if (!draw_data)
        return;
    // The renderer scissors each command to its clip rectangle: the area, in display coordinates,
    // bounds them all.
    const ImVec2 scale = draw_data->FramebufferScale, pos = draw_data->DisplayPos;
    // The area is in framebuffer pixels and clip rectangles are in display coordinates, hence the
    // division by the scale and the display offset. With scale 2 and offset 0, x 100 and width 50
    // give 50..75.
    const ImVec4 bounds(pos.x + static_cast<float>(area.x) / scale.x, pos.y + static_cast<float>(area.y) / scale.y,
                        pos.x + static_cast<float>(area.x + area.width) / scale.x,
                        pos.y + static_cast<float>(area.y + area.height) / scale.y);
    for (int i = 0; i < draw_data->CmdListsCount; ++i) {
        for (ImDrawCmd& cmd : draw_data->CmdLists[i]->CmdBuffer) {
            ImVec4& c = cmd.ClipRect;
            // The intersection of both rectangles. A command wholly outside the area ends up with
            // its maximum at or below its minimum, and the OpenGL3 back end skips such commands.
            c = ImVec4(std::max(c.x, bounds.x), std::max(c.y, bounds.y), std::min(c.z, bounds.z),
                       std::min(c.w, bounds.w));
        }
    }
    render_imgui(draw_data);
}

// ---- Pixel formats --------------------------------------------------------------------------------

system::texture::pixel_format from_gl_pixel_format(unsigned internal_format) {
    using pf = system::texture::pixel_format;
    // Only sized formats are listed, so an unsized one such as GL_RGBA ends in the default case.
    switch (internal_format) {
    case GL_R8: return pf::r8_unorm;
    case GL_R8_SNORM: return pf::r8_snorm;
    case GL_R8UI: return pf::r8_uint;
    case GL_R8I: return pf::r8_sint;
    case GL_R16: return pf::r16_unorm;
    case GL_R16_SNORM: return pf::r16_snorm;
    case GL_R16UI: return pf::r16_uint;
    case GL_R16I: return pf::r16_sint;
    case GL_R16F: return pf::r16_float;
    case GL_RG8: return pf::rg8_unorm;
    case GL_RG8_SNORM: return pf::rg8_snorm;
    case GL_RG8UI: return pf::rg8_uint;
    case GL_RG8I: return pf::rg8_sint;
    case GL_R32UI: return pf::r32_uint;
    case GL_R32I: return pf::r32_sint;
    case GL_R32F: return pf::r32_float;
    case GL_RG16: return pf::rg16_unorm;
    case GL_RG16_SNORM: return pf::rg16_snorm;
    case GL_RG16UI: return pf::rg16_uint;
    case GL_RG16I: return pf::rg16_sint;
    case GL_RG16F: return pf::rg16_float;
    case GL_RGBA8: return pf::rgba8_unorm;
    case GL_RGBA8_SNORM: return pf::rgba8_snorm;
    case GL_RGBA8UI: return pf::rgba8_uint;
    case GL_RGBA8I: return pf::rgba8_sint;
    case GL_RGB10_A2: return pf::rgb10a2_unorm;
    case GL_R11F_G11F_B10F: return pf::rg11b10_float;
    case GL_RG32UI: return pf::rg32_uint;
    case GL_RG32I: return pf::rg32_sint;
    case GL_RG32F: return pf::rg32_float;
    case GL_RGBA16: return pf::rgba16_unorm;
    case GL_RGBA16_SNORM: return pf::rgba16_snorm;
    case GL_RGBA16UI: return pf::rgba16_uint;
    case GL_RGBA16I: return pf::rgba16_sint;
    case GL_RGBA16F: return pf::rgba16_float;
    case GL_RGBA32UI: return pf::rgba32_uint;
    case GL_RGBA32I: return pf::rgba32_sint;
    case GL_RGBA32F: return pf::rgba32_float;
    case GL_DEPTH_COMPONENT32F: return pf::depth32_float;
    case GL_DEPTH32F_STENCIL8: return pf::depth32_float_stencil8;
    default: return pf::none;
    }
}

// Derived from the constant that also sets the screenshot textures' storage, so the recorded
// format and the real one can't drift apart.
system::texture::pixel_format drawable_pixel_format() { return from_gl_pixel_format(drawable_internal_format); }

// ---- Screenshot textures ----------------------------------------------------------------------

system::texture new_screen_texture(int width, int height) {
    auto* resources = system::resource_system::ptr;
    if (!resources || width <= 0 || height <= 0) {
        core::log()->error("new_screen_texture: no resource system or empty size ({}x{})", width, height);
        return {};
    }
    // The slot is reserved before any GL object exists, so a failure here leaves no texture to
    // delete.
    const system::resource_id id = resources->textures.emplace();
    if (!id) {
        core::log()->error("new_screen_texture: failed to allocate texture slot (size={}x{})", width, height);
        return {};
    }
    GLuint name = 0;
    system::note_texture_write();
    glCreateTextures(GL_TEXTURE_2D, 1, &name);
    // Immutable storage with a single level; the minifying filter set next therefore uses no
    // mipmaps.
    glTextureStorage2D(name, 1, drawable_internal_format, width, height);
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    auto& slot = *resources->textures.lookup(id);
    slot.desc.render_target = true;
    slot.desc.width = width;
    slot.desc.height = height;
    slot.desc.format = drawable_pixel_format();
    slot.desc.double_buffered = false;
    // Both sides name the same texture, so gl_name finds it whatever `current` says, and releasing
    // it takes one delete.
    slot.textures[0] = slot.textures[1] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(name));
    return system::texture{id};
}

// A handle that no longer resolves is ignored, so releasing twice does nothing the second time.
void release_screen_texture(system::texture texture) {
    auto* resources = system::resource_system::ptr;
    if (!resources)
        return;
    if (auto* slot = resources->textures.lookup(texture.id)) {
        // The name must be read while the slot still exists; after remove it could not be found
        // any more.
        const GLuint name = gl_name(*slot);
        system::note_texture_write();
        glDeleteTextures(1, &name);
        resources->textures.remove(texture.id);
    }
}

// On failure the three outputs keep their old values.
bool texture_size(system::texture texture, int& width, int& height, system::texture::pixel_format& format) {
    auto* resources = system::resource_system::ptr;
    auto* slot = resources ? resources->textures.lookup(texture.id) : nullptr;
    if (!slot)
        return false;
    width = slot->desc.width;
    height = slot->desc.height;
    format = slot->desc.format;
    return true;
}

void copy_default_framebuffer(system::texture destination, int width, int height) {
    auto* resources = system::resource_system::ptr;
    auto* slot = resources ? resources->textures.lookup(destination.id) : nullptr;
    if (!slot)
        return;
    // The framebuffer lives only for this copy; it gives the blit a target without touching the
    // current framebuffer binding.
    GLuint fbo = 0;
    system::note_texture_write();
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, gl_name(*slot), 0);
    // The default framebuffer's first row is the bottom of the window: flip so the texture starts
    // with the top row, like every other texture of the render layer.
    glBlitNamedFramebuffer(0, fbo, 0, 0, width, height, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glDeleteFramebuffers(1, &fbo);
}

// A live texture of another format also returns false, but by then width and height have been
// written; pixels is untouched.
bool read_texture_rgba8(system::texture texture, std::vector<std::uint8_t>& pixels, int& width, int& height) {
    system::texture::pixel_format format{};
    if (!texture_size(texture, width, height, format) || format != system::texture::pixel_format::rgba8_unorm)
        return false;
    // Needs no null checks: texture_size has just found this slot through the same pointer.
    auto* slot = system::resource_system::ptr->textures.lookup(texture.id);
    // Widened before multiplying so that the product is not computed in int; 1920x1080 takes
    // 8,294,400 bytes.
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u, 0);
    // Rows are packed without padding, whatever alignment was set before. The setting stays at 1
    // afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(gl_name(*slot), 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(pixels.size()), pixels.data());
    return true;
}

// The format is read only because texture_size demands it, then dropped.
bool texture_lookup(system::texture texture, ImGui::texture_info& info) {
    system::texture::pixel_format format{};
    return texture_size(texture, info.width, info.height, format);
}

} // namespace orvo::shell::gl
