// GL glue of the shell. Sections: timestamps, ImGui draw, screenshot textures.
#include <epoxy/gl.h>

#include "orvo/app/gl_frame.h"

#include <cstdint>

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "orvo/core/logger.h"
#include "orvo/system/resource_system.h"

namespace orvo::shell::gl {
namespace {

double query_seconds(unsigned query) {
    GLuint64 ns = 0;
    if (query)
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
    return static_cast<double>(ns) * 1e-9;
}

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
    glQueryCounter(queries[0], GL_TIMESTAMP);
}

void end_timestamp(const unsigned (&queries)[2]) {
    if (queries[1])
        glQueryCounter(queries[1], GL_TIMESTAMP);
}

void take_timestamps(unsigned (&queries)[2], double& start_s, double& end_s) {
    start_s = query_seconds(queries[0]);
    end_s = query_seconds(queries[1]);
    GLuint q[2] = {queries[0], queries[1]};
    if (q[0] || q[1])
        glDeleteQueries(2, q);
    queries[0] = queries[1] = 0;
}

// ---- ImGui draw ----------------------------------------------------------------------------------

void begin_default_framebuffer(int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void render_imgui(ImDrawData* draw_data) {
    if (!draw_data)
        return;
    auto* resources = system::resource_system::ptr;
    // Handles carry a generation of at least 2 in their top byte; GL texture names stay far below.
    for (int i = 0; i < draw_data->CmdListsCount; ++i) {
        for (ImDrawCmd& cmd : draw_data->CmdLists[i]->CmdBuffer) {
            const auto id = reinterpret_cast<std::uintptr_t>(cmd.TextureId);
            if (id < (std::uintptr_t{1} << system::resource_index_bits) || id > 0xFFFFFFFFu)
                continue;
            GLuint name = 0;
            if (resources)
                if (auto* slot = resources->textures.lookup(static_cast<system::resource_id>(id)))
                    name = gl_name(*slot);
            cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(name));
        }
    }
    ImGui_ImplOpenGL3_RenderDrawData(draw_data);
}

// ---- Screenshot textures ----------------------------------------------------------------------

system::texture new_screen_texture(int width, int height) {
    auto* resources = system::resource_system::ptr;
    if (!resources || width <= 0 || height <= 0) {
        core::log()->error("new_screen_texture: no resource system or empty size ({}x{})", width, height);
        return {};
    }
    const system::resource_id id = resources->textures.emplace();
    if (!id) {
        core::log()->error("new_screen_texture: failed to allocate texture slot (size={}x{})", width, height);
        return {};
    }
    GLuint name = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &name);
    glTextureStorage2D(name, 1, GL_RGBA8, width, height);
    glTextureParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(name, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(name, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    auto& slot = *resources->textures.lookup(id);
    slot.desc.render_target = true;
    slot.desc.width = width;
    slot.desc.height = height;
    slot.desc.format = system::texture::pixel_format::rgba8_unorm;
    slot.desc.double_buffered = false;
    slot.textures[0] = slot.textures[1] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(name));
    return system::texture{id};
}

void release_screen_texture(system::texture texture) {
    auto* resources = system::resource_system::ptr;
    if (!resources)
        return;
    if (auto* slot = resources->textures.lookup(texture.id)) {
        const GLuint name = gl_name(*slot);
        glDeleteTextures(1, &name);
        resources->textures.remove(texture.id);
    }
}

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
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, gl_name(*slot), 0);
    // The default framebuffer's first row is the bottom of the window: flip so the texture starts
    // with the top row, like every other texture of the render layer.
    glBlitNamedFramebuffer(0, fbo, 0, 0, width, height, 0, height, width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glDeleteFramebuffers(1, &fbo);
}

bool read_texture_rgba8(system::texture texture, std::vector<std::uint8_t>& pixels, int& width, int& height) {
    system::texture::pixel_format format{};
    if (!texture_size(texture, width, height, format) || format != system::texture::pixel_format::rgba8_unorm)
        return false;
    auto* slot = system::resource_system::ptr->textures.lookup(texture.id);
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(gl_name(*slot), 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(pixels.size()), pixels.data());
    return true;
}

bool texture_lookup(system::texture texture, ImGui::texture_info& info) {
    system::texture::pixel_format format{};
    return texture_size(texture, info.width, info.height, format);
}

} // namespace orvo::shell::gl
