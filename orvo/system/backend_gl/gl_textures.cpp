// Textures of the GL back end: immutable storage, one sampler object per texture, double buffers,
// mip views, copies, buffer uploads and read-backs.
#include <epoxy/gl.h>

#include <algorithm>
#include <map>
#include <utility>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/backend_gl/gl_context_state.h"
#include "orvo/system/backend_gl/gl_device.h"
#include "orvo/system/backend_gl/gl_formats.h"
#include "orvo/system/backend_gl/gl_internal.h"
#include "orvo/system/globals.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/task_manager.h"

namespace orvo::system {

using namespace gl;

namespace {

// False both when there is no task manager and when it has stopped.
bool tasks_running() {
    auto* tm = task_manager::ptr;
    return tm && tm->is_running();
}

GLuint make_texture(const texture_desc& d, const gl_format& f, int levels) {
    const GLenum target = gl_texture_target(d.type);
    // Old errors are drained first, so that the glGetError below speaks for this texture alone.
    gl_clear_errors();
    GLuint name = 0;
    glCreateTextures(target, 1, &name);
    if (!name)
        return 0;
    if (target == GL_TEXTURE_3D)
        glTextureStorage3D(name, levels, f.internal_format, d.width, d.height, std::max(d.depth, 1));
    else if (target == GL_TEXTURE_2D)
        glTextureStorage2D(name, levels, f.internal_format, d.width, d.height);
    else
        glTextureStorage1D(name, levels, f.internal_format, d.width);
    // A storage call reports failure, such as lack of memory, only through the error flag. The
    // name already exists then and has to be deleted.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return 0;
    }
    if (d.label && *d.label)
        glObjectLabel(GL_TEXTURE, name, -1, d.label);
    return name;
}

// A texture name with its label and no storage yet (see ensure_storage).
GLuint make_texture_name(const texture_desc& d) {
    GLuint name = 0;
    // glCreateTextures fixes the target along with the name, so storage can follow later without a
    // bind.
    glCreateTextures(gl_texture_target(d.type), 1, &name);
    if (name && d.label && *d.label)
        glObjectLabel(GL_TEXTURE, name, -1, d.label);
    return name;
}

// Gives a texture from make_texture_name the storage make_texture would have; false when that fails.
bool ensure_storage(GLuint name, const texture_desc& d, const gl_format& f) {
    // The flag turns true once a glTextureStorage call succeeds, so it doubles as the mark that
    // storage exists. The test is needed because a second storage call on the same texture is a GL
    // error.
    GLint immutable = GL_FALSE;
    glGetTextureParameteriv(name, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    if (immutable == GL_TRUE)
        return true;
    const GLenum target = gl_texture_target(d.type);
    // Must match the level count in create_texture_backend, or the two textures of a pair would
    // differ. With a highest level of 8, mip_levels 0 becomes 1 and 20 becomes 9.
    const int levels = std::clamp(d.mip_levels, 1, resource_system::max_mip_map_level(d) + 1);
    gl_clear_errors();
    if (target == GL_TEXTURE_3D)
        glTextureStorage3D(name, levels, f.internal_format, d.width, d.height, std::max(d.depth, 1));
    else if (target == GL_TEXTURE_2D)
        glTextureStorage2D(name, levels, f.internal_format, d.width, d.height);
    else
        glTextureStorage1D(name, levels, f.internal_format, d.width);
    // On failure the name stays with the caller, still without storage, so a later update tries
    // again.
    return glGetError() == GL_NO_ERROR;
}

// Level 0 of `name` from tightly packed rows; the caller checked the size.
void upload_level0(GLuint name, const texture_desc& d, const gl_format& f, const void* data) {
    note_texture_write();
    // GL's default alignment of 4 would step 4 bytes for a row of three one-byte pixels and skew
    // the picture. The guard sets it to 1 for this scope.
    gl_tight_rows rows;
    const GLenum target = gl_texture_target(d.type);
    if (target == GL_TEXTURE_3D)
        glTextureSubImage3D(name, 0, 0, 0, 0, d.width, d.height, std::max(d.depth, 1), f.format, f.type, data);
    else if (target == GL_TEXTURE_2D)
        glTextureSubImage2D(name, 0, 0, 0, d.width, d.height, f.format, f.type, data);
}

bool upload_fits(const texture_desc& d, const char* who) {
    const std::uint64_t need = resource_system::texture_bytes(d);
    // A need of 0 is refused on its own, because any data size would pass the comparison. Data
    // longer than needed is accepted and the rest is not read.
    if (need == 0 || d.data_size < need) {
        core::log()->error("{}: pixel data too small ({} bytes for {}x{}x{} format {}, label '{}')", who, d.data_size,
                           d.width, d.height, d.depth, static_cast<int>(d.format), d.label ? d.label : "");
        return false;
    }
    return true;
}

void build_sampler(texture_data* slot) {
    const texture_desc& d = slot->desc;
    const gl_format f = gl_pixel_format(d.format);
    GLuint s = 0;
    glCreateSamplers(1, &s);
    // Without a sampler object the slot keeps the sampler value it had.
    if (!s)
        return;
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, static_cast<GLint>(gl_wrap(d.wrap_u)));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, static_cast<GLint>(gl_wrap(d.wrap_v)));
    // The third coordinate exists only for the volume type, the one whose depth
    // create_texture_backend checks.
    if (d.type == 1)
        glSamplerParameteri(s, GL_TEXTURE_WRAP_R, static_cast<GLint>(gl_wrap(d.wrap_w)));
    // Transparent black, seen only where a wrap mode clamps to the border.
    const GLfloat border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    // Integer textures are incomplete under linear filtering.
    const GLenum mag = f.integer ? GL_NEAREST : gl_filter(d.mag_filter);
    const GLenum min = f.integer ? GL_NEAREST : gl_filter(d.min_filter);
    // GL packs two choices into one value: the filter inside a level and the one between levels.
    // Levels are blended here whatever the first choice is, except for integer formats, where
    // blending levels would count as linear filtering too. Textures with a single level also work
    // with these modes, as immutable storage limits sampling to the levels it has.
    GLenum min_mip = min == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    if (f.integer)
        min_mip = GL_NEAREST_MIPMAP_NEAREST;
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(mag));
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min_mip));
    glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, d.min_lod);
    glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, d.max_lod);
    auto* dev = current_device();
    // Set only when the device has the feature and more than 1 is asked for; 1 is GL's default.
    if (dev && dev->anisotropic_filtering && d.max_anisotropy > 1)
        glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY, static_cast<float>(d.max_anisotropy));
    if (d.label && *d.label)
        glObjectLabel(GL_SAMPLER, s, -1, d.label);
    slot->sampler = gl_handle(s);
}

void delete_texture_name(void* p) {
    GLuint name = gl_name(p);
    if (!name)
        return;
    // Has to come before the delete: the framebuffer caches are keyed by texture name, and GL may
    // hand the same name out again for a new texture.
    gl_forget_framebuffers(name);
    glDeleteTextures(1, &name);
}

} // namespace

namespace gl {

// Remembers the context's two alignments and sets both to 1, so one guard serves uploads and
// read-backs. They are context state, so the same context must be current when the destructor puts
// them back.
gl_tight_rows::gl_tight_rows() {
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_unpack);
    glGetIntegerv(GL_PACK_ALIGNMENT, &m_pack);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

gl_tight_rows::~gl_tight_rows() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, m_unpack);
    glPixelStorei(GL_PACK_ALIGNMENT, m_pack);
}

// Framebuffer objects are not shared between contexts, so each context state has its own map.
// Returns 0 when there is no state or the pair cannot form a complete framebuffer; callers have to
// expect that.
GLuint gl_framebuffer_for(GLuint color, GLuint depth_stencil) {
    gl_context_state* state = gl_current_state();
    if (!state) {
        core::log()->error("gl_framebuffer_for: no GL state for the current context (texture={})", color);
        return 0;
    }
    auto& map = state->framebuffers;
    // A depth_stencil of 0 is part of the key: the same colour texture with and without depth
    // gives two framebuffers.
    const auto key = std::make_pair(color, depth_stencil);
    if (const auto it = map.find(key); it != map.end())
        return it->second;
    GLuint fbo = 0;
    glCreateFramebuffers(1, &fbo);
    glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
    if (depth_stencil)
        glNamedFramebufferTexture(fbo, GL_DEPTH_STENCIL_ATTACHMENT, depth_stencil, 0);
    // Checked once, when the framebuffer is made; later lookups return it from the map without
    // asking GL.
    const GLenum status = glCheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        core::log()->error("gl_framebuffer_for: framebuffer incomplete (status=0x{:X}, texture={})", status, color);
        // An incomplete framebuffer is not cached, so the next call for the pair builds it and
        // logs the error again.
        glDeleteFramebuffers(1, &fbo);
        return 0;
    }
    map.emplace(key, fbo);
    return fbo;
}

void gl_forget_framebuffers(GLuint texture) {
    // 0 is also the depth half of the key for framebuffers without depth. Letting it through would
    // match and drop all of those.
    if (!texture)
        return;
    // Every context's cache: a texture name deleted here may come back for another texture.
    for (gl_context_state* state : gl_all_states()) {
        const bool current = state->is_current();
        auto& map = state->framebuffers;
        for (auto it = map.begin(); it != map.end();) {
            // The texture may be either half of the pair, colour or depth-stencil.
            if (it->first.first == texture || it->first.second == texture) {
                // A framebuffer can be deleted only in its own context. The others leave the map
                // at once, so the name is no longer found, and wait in their own context's orphan
                // list.
                if (current)
                    glDeleteFramebuffers(1, &it->second);
                else
                    state->orphaned_framebuffers.push_back(it->second);
                // erase returns the next entry, which is why the loop itself does not advance.
                it = map.erase(it);
            } else {
                ++it;
            }
        }
    }
}

bool gl_read_texture(const texture_data* slot, int index, std::span<std::byte> out) {
    if (!slot)
        return false;
    // The mask maps any index onto the two textures: 2 reads texture 0 and 3 reads texture 1.
    const GLuint name = gl_name(slot->textures[index & 1]);
    const gl_format f = gl_pixel_format(slot->desc.format);
    const std::uint64_t need = resource_system::texture_bytes(slot->desc);
    if (!name || !f.internal_format || need == 0 || out.size() < need) {
        core::log()->error("gl_read_texture: cannot read texture (name={}, need={}, have={})", name, need, out.size());
        return false;
    }
    gl_clear_errors();
    // texture_bytes is compared with out on the basis of rows without padding, so the read must
    // pack them the same way.
    gl_tight_rows rows;
    // Passing the real size of out makes GL raise an error instead of writing past its end.
    glGetTextureImage(name, 0, f.format, f.type, static_cast<GLsizei>(out.size()), out.data());
    if (const GLenum e = glGetError(); e != GL_NO_ERROR) {
        core::log()->error("gl_read_texture: read-back failed (GL error 0x{:X}, texture={})", e, name);
        return false;
    }
    return true;
}

} // namespace gl

void create_texture_backend(texture_data* slot, unsigned) {
    // Emptied before the checks, so each early return leaves a slot that is_texture_valid_backend
    // reports as invalid.
    slot->current = 0;
    slot->textures[0] = slot->textures[1] = nullptr;
    auto* dev = current_device();
    if (!dev) {
        core::log()->error("Metal device invalid during texture creation - likely shutdown in progress");
        return;
    }
    texture_desc& d = slot->desc;
    const gl_format f = gl_pixel_format(d.format);
    // A device that reports no limit, 0 or less, is treated as having one of 16384.
    const int max_size = dev->max_texture_size > 0 ? dev->max_texture_size : 16384;
    // Width and height are checked for each type, depth only for type 1, so other types may carry
    // any depth value.
    if (!f.internal_format || d.width <= 0 || d.height <= 0 || d.width > max_size || d.height > max_size ||
        (d.type == 1 && (d.depth <= 0 || d.depth > max_size))) {
        core::log()->error("create_texture_backend: unsupported texture (size={}x{}x{}, format={}, label='{}')",
                           d.width, d.height, d.depth, static_cast<int>(d.format), d.label ? d.label : "");
        return;
    }
    // IOSurface backing does not exist here: such textures are ordinary single textures.
    const bool single = d.render_target || d.create_iosurface || d.iosurface || !d.double_buffered;
    const int levels = std::clamp(d.mip_levels, 1, resource_system::max_mip_map_level(d) + 1);
    for (int i = 0; i < (single ? 1 : 2); ++i) {
        // The second texture of a double-buffered pair gets its storage with the first update that
        // writes it: a picture that is never updated costs one texture, not two.
        const GLuint name = i == 0 ? make_texture(d, f, levels) : make_texture_name(d);
        if (!name) {
            core::log()->error("create_texture_backend: texture storage failed (size={}x{}, format={}, label='{}')",
                               d.width, d.height, static_cast<int>(d.format), d.label ? d.label : "");
            // When the second name fails, the first texture already exists and has to go. When the
            // first fails, the handle is still null and the call does nothing.
            delete_texture_name(slot->textures[0]);
            slot->textures[0] = slot->textures[1] = nullptr;
            return;
        }
        slot->textures[i] = gl_handle(name);
    }
    // Both entries name the same texture, so code that picks by current & 1 needs no special case.
    // The release functions compare the two so as not to delete it twice.
    if (single)
        slot->textures[1] = slot->textures[0];
    slot->owns_textures = true;
    note_texture_write();
    // One level of the same size as the colour texture. The combined format fits the single
    // depth-stencil attachment that gl_framebuffer_for uses.
    if (d.depth_stencil) {
        GLuint ds = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &ds);
        glTextureStorage2D(ds, 1, GL_DEPTH32F_STENCIL8, d.width, d.height);
        slot->depth_stencil_texture = gl_handle(ds);
    }
    build_sampler(slot);
    // Only texture 0 is filled, which is the one current points at. Data that is too small logs an
    // error but leaves the texture created and valid.
    if (d.data && d.data_size && upload_fits(d, "create_texture_backend"))
        upload_level0(gl_name(slot->textures[0]), d, f, d.data);
}

// A descriptor with an IOSurface rules out reuse. Otherwise only the presence of the handle
// counts; size and format are not compared here.
bool can_reuse_texture_backend(const texture_data* slot, const texture_desc& desc, int index) {
    return !desc.iosurface && slot->textures[index & 1] != nullptr;
}

// Writes to the texture current selects and does not switch it, so the caller sets current to the
// texture it wants written before the call.
void update_texture_backend(texture_data* slot, const texture_desc& desc) {
    const GLuint name = gl_name(slot->textures[slot->current & 1]);
    if (!name || !desc.data || !upload_fits(desc, "update_texture_backend"))
        return;
    const gl_format f = gl_pixel_format(desc.format);
    // The first update that lands on the second texture of a pair allocates its storage; later
    // ones find it there and go straight to the upload.
    if (!ensure_storage(name, slot->desc, f)) {
        core::log()->error("update_texture_backend: texture storage failed (size={}x{}, format={}, label='{}')",
                           desc.width, desc.height, static_cast<int>(desc.format), desc.label ? desc.label : "");
        return;
    }
    upload_level0(name, desc, f, desc.data);
}

void* get_texture_handle_backend(const texture_data* slot) { return slot->textures[slot->current & 1]; }

// Tests the handle, not the storage: the second texture of a pair passes even before its first
// update.
bool is_texture_valid_backend(const texture_data* slot) { return slot->textures[slot->current & 1] != nullptr; }

void release_texture_resources_backend(texture_data* slot) {
    note_texture_write(); // a name given back may come again with other contents
    if (slot->owns_textures) {
        delete_texture_name(slot->textures[0]);
        if (slot->textures[1] != slot->textures[0])
            delete_texture_name(slot->textures[1]);
    } else {
        // Textures the slot does not own stay alive, but framebuffers built over them are dropped,
        // since their owner may delete the names at any time.
        gl_forget_framebuffers(gl_name(slot->textures[0]));
        gl_forget_framebuffers(gl_name(slot->textures[1]));
    }
    slot->textures[0] = slot->textures[1] = nullptr;
    delete_texture_name(slot->depth_stencil_texture);
    slot->depth_stencil_texture = nullptr;
    if (GLuint s = gl_name(slot->sampler))
        glDeleteSamplers(1, &s);
    slot->sampler = nullptr;
}

// The sampler and the depth-stencil texture belong to the slot whoever owns the colour textures;
// shutdown frees them too so that a later start-up in the same context finds nothing left over.
void release_all_textures_backend(texture_data* slot) {
    // Unlike release_texture_resources_backend, this leaves the colour handles in the slot, so the
    // slot must not be used or released again afterwards.
    note_texture_write();
    if (slot->owns_textures) {
        delete_texture_name(slot->textures[0]);
        if (slot->textures[1] != slot->textures[0])
            delete_texture_name(slot->textures[1]);
    }
    delete_texture_name(slot->depth_stencil_texture);
    slot->depth_stencil_texture = nullptr;
    if (GLuint s = gl_name(slot->sampler))
        glDeleteSamplers(1, &s);
    slot->sampler = nullptr;
}

void create_texture_sampler_backend(texture_data* slot) {
    note_texture_write(); // sampled differently from now on
    build_sampler(slot);
}

void generate_mipmaps_backend(texture_data* slot) {
    if (GLuint name = gl_name(slot->textures[slot->current & 1])) {
        note_texture_write();
        glGenerateTextureMipmap(name);
    }
}

// The second argument is not used: the call goes to the current GL context, so this does the same
// as generate_mipmaps_backend.
void generate_mipmap_backend(texture_data* slot, void*) {
    if (GLuint name = gl_name(slot->textures[slot->current & 1])) {
        note_texture_write();
        glGenerateTextureMipmap(name);
    }
}

void clone_texture_backend(texture_data* src, texture_data* dst, std::function<void()> on_done) {
    auto* queue = current_queue();
    // On this return and the mismatch below, on_done is not called, so a caller must not rely on
    // it to learn of a failure.
    if (!src || !dst || !queue)
        return;
    const GLuint s = gl_name(src->textures[src->current & 1]);
    const GLuint t = gl_name(dst->textures[dst->current & 1]);
    // glCopyImageSubData moves raw texels without conversion or scaling, so the internal formats
    // must be equal and the source must fit. A 64x64 source copied into a 128x128 target fills
    // only the quarter at the origin.
    if (!s || !t ||
        gl_pixel_format(src->desc.format).internal_format != gl_pixel_format(dst->desc.format).internal_format ||
        dst->desc.width < src->desc.width || dst->desc.height < src->desc.height) {
        core::log()->error("clone_texture_backend: textures do not match (src {}x{} format {}, dst {}x{} format {})",
                           src->desc.width, src->desc.height, static_cast<int>(src->desc.format), dst->desc.width,
                           dst->desc.height, static_cast<int>(dst->desc.format));
        return;
    }
    auto* rs = render_system::ptr;
    // Joins the frame's command buffer while that is live and uncommitted, so on_done fires with
    // the frame. Otherwise a buffer is made just for this copy.
    void* cb = rs && queue->is_live(rs->command_buffer) && !queue->is_committed(rs->command_buffer) ? rs->command_buffer
                                                                                                    : nullptr;
    const bool own = cb == nullptr;
    if (own)
        cb = queue->new_command_buffer("clone_texture");
    const GLenum st = gl_texture_target(src->desc.type);
    const GLenum dt = gl_texture_target(dst->desc.type);
    note_texture_write();
    glCopyImageSubData(s, st, 0, 0, 0, 0, t, dt, 0, 0, 0, 0, src->desc.width, src->desc.height, 1);
    if (on_done)
        queue->add_completed_handler(cb, [on_done = std::move(on_done)](const gl_command_buffer_info&) {
            // Asked when the buffer completes, not when the handler is added: if the tasks have
            // stopped by then, the callback is dropped.
            if (tasks_running())
                on_done();
        });
    // No one else would complete a buffer made here, so the call blocks until the copy is
    // finished. On the frame's buffer it returns without waiting.
    if (own)
        queue->wait_until_completed(cb);
}

texture new_texture_mip_view_backend(resource_system* rs, texture t, texture_data* slot, int level) {
    if (!rs || !slot)
        return texture{};
    const GLuint source = gl_name(slot->textures[slot->current & 1]);
    const gl_format f = gl_pixel_format(slot->desc.format);
    const int levels = std::clamp(slot->desc.mip_levels, 1, resource_system::max_mip_map_level(slot->desc) + 1);
    // Valid levels run from 0 to levels - 1: a texture with 4 levels accepts 0 to 3.
    if (!source || level < 0 || level >= levels) {
        core::log()->error("new_texture_mip_view_backend: no level {} in texture id={} ({} levels)", level, t.id,
                           levels);
        return texture{};
    }
    GLuint view = 0;
    gl_clear_errors();
    // glTextureView needs a name that has no target yet. glCreateTextures would already have given
    // it one, and the view would fail.
    glGenTextures(1, &view);
    glTextureView(view, gl_texture_target(slot->desc.type), source, f.internal_format, static_cast<GLuint>(level), 1, 0,
                  1);
    if (glGetError() != GL_NO_ERROR) {
        core::log()->error("new_texture_mip_view_backend: view of level {} failed (id={})", level, t.id);
        glDeleteTextures(1, &view);
        return texture{};
    }
    texture_desc d = slot->desc;
    // Each level halves the size and stops at 1: level 2 of a 256x3 texture is 64x1.
    d.width = std::max(1, d.width >> level);
    d.height = std::max(1, d.height >> level);
    d.mip_levels = 1;
    d.flags &= ~1u;
    const texture result = rs->from_existing_texture(d, gl_handle(view), true);
    texture_data* v = rs->get_texture_data(result);
    if (!v) {
        // No slot took the view over, so it is deleted here or it would leak.
        glDeleteTextures(1, &view);
        return texture{};
    }
    v->parent = t;
    // The view keeps a reference on its parent, so the parent's slot is not freed while the view
    // still names it.
    rs->add_ref(t);
    note_texture_write();
    return result;
}

void update_texture_async_backend(resource_system* rs, texture dst, gfx_buffer src, std::function<void()> on_done,
                                  void* command_buffer) {
    texture_data* slot = rs ? rs->get_texture_data(dst) : nullptr;
    gfx_buffer_data* buffer = rs ? rs->get_gfx_buffer_data(src) : nullptr;
    auto* render = render_system::ptr;
    if (!slot || !buffer || !render)
        return;
    const GLuint name = gl_name(slot->textures[slot->current & 1]);
    const std::uint64_t need = resource_system::texture_bytes(slot->desc);
    // The buffer may be larger than the texture needs. As with the missing objects above, a
    // refusal ends without calling on_done.
    if (!name || !buffer->buffer || buffer->size < need || need == 0) {
        core::log()->error("update_texture_async_backend: cannot upload (texture id={}, buffer size={}, need={})",
                           dst.id, buffer->size, need);
        return;
    }
    const gl_format f = gl_pixel_format(slot->desc.format);
    note_texture_write();
    {
        gl_tight_rows rows;
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, gl_name(buffer->buffer));
        // With a pixel-unpack buffer bound, the last argument is an offset, so null means the
        // start of the buffer.
        glTextureSubImage2D(name, 0, 0, 0, slot->desc.width, slot->desc.height, f.format, f.type, nullptr);
        // Must be undone: while the buffer stays bound, later uploads from plain memory would have
        // their pointers taken as offsets.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    if (!on_done)
        return;
    // The upload is already issued at this point; only the callback waits. It follows the current
    // frame when the caller passed that frame's command buffer, and the async frame otherwise.
    if (command_buffer && command_buffer == render->command_buffer)
        render->on_frame_complete(std::move(on_done));
    else
        render->on_async_frame_complete(std::move(on_done));
}

void download_texture_data_backend(render_system*, texture_data* slot, range destination,
                                   std::function<void(range)> on_done) {
    if (!slot)
        return;
    const GLuint name = gl_name(slot->textures[slot->current & 1]);
    const gl_format f = gl_pixel_format(slot->desc.format);
    const std::uint64_t size = resource_system::texture_bytes(slot->desc);
    if (!name || size == 0 || !destination.data || destination.size < size) {
        core::log()->error("download_texture_data_backend: destination too small or no texture ({} bytes for {})",
                           destination.size, size);
        return;
    }
    // The pixel-pack buffer belongs to the pending copy: dropping the queued action unrun (system
    // release) deletes it too.
    struct pending_download {
        GLuint pbo = 0;
        std::uint64_t size = 0;
        range destination;
        std::function<void(range)> on_done;
        pending_download() = default;
        pending_download(const pending_download&) = delete;
        pending_download& operator=(const pending_download&) = delete;
        ~pending_download() {
            if (pbo)
                glDeleteBuffers(1, &pbo);
        }
        // Reading the buffer waits until the GPU has finished copying into it, so destination is
        // complete when on_done sees it.
        void finish() {
            glGetNamedBufferSubData(pbo, 0, static_cast<GLsizeiptr>(size), destination.data);
            glDeleteBuffers(1, &pbo);
            // Zeroed so that the destructor does not delete the name a second time.
            pbo = 0;
            if (on_done)
                on_done(destination);
        }
    };
    // Shared because the struct cannot be copied, while both the queued action and the fallback at
    // the end need it.
    auto pending = std::make_shared<pending_download>();
    glCreateBuffers(1, &pending->pbo);
    if (!pending->pbo) {
        core::log()->error("download_texture_data_backend: no pixel-pack buffer for {} bytes", size);
        return;
    }
    pending->size = size;
    // Only the range is kept, not its bytes, so the caller's memory must stay valid until the copy
    // has run.
    pending->destination = destination;
    pending->on_done = std::move(on_done);
    // The storage flag hints at memory near the CPU, which suits a buffer that is only read back.
    // No map bits are needed, as finish reads it with a call.
    glNamedBufferStorage(pending->pbo, static_cast<GLsizeiptr>(size), nullptr, GL_CLIENT_STORAGE_BIT);
    {
        gl_tight_rows rows;
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pending->pbo);
        // With a pack buffer bound, null means offset 0: the pixels go into the buffer, and the
        // wait for the GPU is left to finish.
        glGetTextureImage(name, 0, f.format, f.type, static_cast<GLsizei>(size), nullptr);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    // Without a running task manager nothing would ever run the action: read back at once.
    auto* rs = resource_system::ptr;
    // finish runs here both when there is no resource system and when it refuses the action, and
    // then on_done is called before this function returns.
    if (!rs || !rs->enqueue_custom_action([pending] { pending->finish(); }, 0))
        pending->finish();
}

} // namespace orvo::system
