// GL glue of the shell. Sections: submissions, ImGui draw, screenshot textures, GPU information.
#include <epoxy/gl.h>

#include "orvo/app/gl_frame.h"

#include <cstdint>

#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include "orvo/core/logger.h"
#include "orvo/system/resource_system.h"

namespace orvo::shell::gl {
namespace {

GLsync as_sync(void* p) { return static_cast<GLsync>(p); }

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

// ---- Submissions -------------------------------------------------------------------------------

submission_queue::~submission_queue() {
    for (auto& b : m_buffers) {
        if (b->fence)
            glDeleteSync(as_sync(b->fence));
        GLuint q[2] = {b->query_begin, b->query_end};
        glDeleteQueries(2, q);
    }
}

command_buffer* submission_queue::begin(bool main) {
    auto b = std::make_unique<command_buffer>();
    b->serial = ++m_serial;
    b->main = main;
    GLuint q[2] = {0, 0};
    glGenQueries(2, q);
    b->query_begin = q[0];
    b->query_end = q[1];
    glQueryCounter(b->query_begin, GL_TIMESTAMP);
    m_buffers.push_back(std::move(b));
    return m_buffers.back().get();
}

void submission_queue::commit(command_buffer* buffer) {
    glQueryCounter(buffer->query_end, GL_TIMESTAMP);
    buffer->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
}

bool submission_queue::complete_front(bool wait, const completion& done) {
    if (m_buffers.empty())
        return false;
    command_buffer& b = *m_buffers.front();
    if (b.fence) {
        if (wait) {
            // Waits without a time-out, a second at a time so a lost context cannot spin silently.
            for (;;) {
                const GLenum r = glClientWaitSync(as_sync(b.fence), GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
                if (r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED)
                    break;
                if (r == GL_WAIT_FAILED) {
                    core::log()->error("submission_queue: fence wait failed (serial={})", b.serial);
                    break;
                }
            }
        } else {
            const GLenum r = glClientWaitSync(as_sync(b.fence), 0, 0);
            if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED && r != GL_WAIT_FAILED)
                return false;
        }
    } else if (!wait) {
        return false; // not committed yet
    }
    const double start = query_seconds(b.query_begin);
    const double end = query_seconds(b.query_end);
    std::unique_ptr<command_buffer> owned = std::move(m_buffers.front());
    m_buffers.pop_front();
    if (done)
        done(*owned, start, end);
    if (owned->fence)
        glDeleteSync(as_sync(owned->fence));
    GLuint q[2] = {owned->query_begin, owned->query_end};
    glDeleteQueries(2, q);
    return true;
}

void submission_queue::poll(const completion& done) {
    while (complete_front(false, done)) {
    }
}

void submission_queue::wait_for_slot(const completion& done) {
    poll(done);
    while (main_in_flight() >= m_slots && complete_front(true, done)) {
    }
}

void submission_queue::wait_all(const completion& done) {
    while (complete_front(true, done)) {
    }
}

int submission_queue::main_in_flight() const {
    int n = 0;
    for (const auto& b : m_buffers)
        n += b->main ? 1 : 0;
    return n;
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

// ---- GPU information ---------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> renderer_info() {
    const auto text = [](GLenum e) {
        const auto* s = reinterpret_cast<const char*>(glGetString(e));
        return std::string(s ? s : "");
    };
    return {{"Vendor", text(GL_VENDOR)}, {"Adapter", text(GL_RENDERER)}, {"Device ID", text(GL_VERSION)}};
}

} // namespace orvo::shell::gl
