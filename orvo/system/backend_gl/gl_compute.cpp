// Compute on GL 4.5: a kernel is a GLSL 450 compute stage, linked once for each specialisation (its
// work-group size and shared-memory lengths, fixed at compile time in GL and passed to the source as
// defines); dispatches run at once on the main thread's context and end with a memory barrier so
// that later passes, copies and read-backs see their writes; a group's command buffer is a record of
// the frame's queue whose fence completes it. Compute buffers are shader storage buffers. Main
// thread only, context current.
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "orvo/core/debug_assert.h"
#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/backend_gl/gl_device.h"
#include "orvo/system/backend_gl/gl_formats.h"
#include "orvo/system/backend_gl/gl_internal.h"
#include "orvo/system/globals.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "shaders/shader_record.h"

namespace orvo::system {

using namespace gl;

namespace gl {

// One kernel: its source with the caller's defines and the entry renamed to main, the work-group
// size it was made for, and its linked programs by specialisation.
struct gl_compute_kernel {
    // Kept as text because each specialisation inserts its own defines and compiles it again.
    std::string source;
    std::string label;
    // Stays at this default unless the shader description gives all three sizes.
    std::uint32_t local_size[3] = {compute_thread_execution_width, 1, 1};
    // Keyed by specialisation::key(). Holds only programs that linked, and owns them until
    // delete_kernel.
    std::map<std::string, GLuint> programs;
};

// Walks libraries because each kernel object is stored there, even one whose entry was not found.
// The returned names still belong to the kernels, so the caller must not delete them. A null slot
// gives an empty list.
std::vector<GLuint> gl_compute_programs(const compute_data* slot) {
    std::vector<GLuint> out;
    for (int i = 0; slot && i < max_compute_kernels; ++i) {
        auto* k = static_cast<const gl_compute_kernel*>(slot->libraries[i]);
        if (!k)
            continue;
        for (const auto& [key, program] : k->programs)
            out.push_back(program);
    }
    return out;
}

} // namespace gl

namespace {

// Holds the default until init_compute_backend asks the driver, and falls back to it when the
// answer is not positive.
GLint g_max_invocations = static_cast<GLint>(default_max_total_threads_per_threadgroup);
// Command buffers that groups made for themselves (not the frame's, not a caller's).
std::unordered_set<void*> g_group_buffers;

// The cast is required: std::isalnum is undefined for negative values, which a plain char can hold
// for non-ASCII bytes.
bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whether `entry` appears in source as a function: the identifier followed by "(".
bool has_function(const std::string& source, const std::string& entry) {
    // For the entry "blur", "preblur(" fails on the character before it and "blur_h(" on the one
    // after, while "blur (" passes because white space is skipped. The test is on text alone, so a
    // call counts as much as a definition.
    for (std::size_t at = source.find(entry); at != std::string::npos; at = source.find(entry, at + 1)) {
        if (at > 0 && is_ident(source[at - 1]))
            continue;
        std::size_t end = at + entry.size();
        if (end < source.size() && is_ident(source[end]))
            continue;
        while (end < source.size() && std::isspace(static_cast<unsigned char>(source[end])))
            ++end;
        if (end < source.size() && source[end] == '(')
            return true;
    }
    return false;
}

// Inserts lines right after the "#version" line (or at the top when there is none).
std::string insert_after_version(const std::string& source, const std::string& lines) {
    std::string s = source;
    std::size_t at = 0;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. GLSL wants #version ahead of other directives, so the defines cannot simply go on top.
    if (s.rfind("#version", 0) == 0) {
        at = s.find('\n');
        // A source that is only the version line gets a line break first, or the first define
        // would be glued to it.
        if (at == std::string::npos) {
            s.push_back('\n');
            at = s.size();
        } else {
            ++at;
        }
    }
    s.insert(at, lines);
    return s;
}

// The array is flat, name then value. The loop needs both halves of a pair, so a count of 5 gives
// two defines and drops the last entry.
std::string caller_defines(const char* const* defines, int define_count) {
    std::string lines;
    for (int i = 0; i + 1 < define_count; i += 2)
        lines += fmt::format("#define {} {}\n", defines[i], defines[i + 1]);
    return lines;
}

// The values a linked program is fixed to. key() and defines() must cover the same fields: a value
// that reached the source but not the key would let two different programs share one map entry.
struct specialisation {
    std::uint32_t local_size[3] = {1, 1, 1};
    std::uint64_t memory[max_compute_bindings] = {};

    // Each memory slot starts at the length for a request of 1, so the program built at creation
    // and a dispatch that asks for no memory get the same key.
    specialisation() { std::fill(std::begin(memory), std::end(memory), threadgroup_memory_length(1)); }
    // A size of 8 by 8 by 1 gives "8,8,1" followed by ":" and a length for each binding, used or
    // not. The separators keep 1,11 and 11,1 apart.
    std::string key() const {
        std::string k = fmt::format("{},{},{}", local_size[0], local_size[1], local_size[2]);
        for (const std::uint64_t m : memory)
            k += fmt::format(":{}", m);
        return k;
    }
    // A define is written for each binding, so a kernel may name any of them without the dispatch
    // having set it.
    std::string defines() const {
        std::string lines = fmt::format("#define ORVO_LOCAL_SIZE_X {}\n#define ORVO_LOCAL_SIZE_Y {}\n"
                                        "#define ORVO_LOCAL_SIZE_Z {}\n",
                                        local_size[0], local_size[1], local_size[2]);
        for (int i = 0; i < max_compute_bindings; ++i)
            lines += fmt::format("#define ORVO_THREADGROUP_MEMORY_{} {}\n", i, memory[i]);
        return lines;
    }
};

// The reported length counts the terminating null and may be 0, so at least one byte is allocated.
// The text is then cut at its first null, and an empty log compares as empty.
std::string shader_log(GLuint s) {
    GLint n = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &n);
    std::string text(static_cast<std::size_t>(std::max(n, 1)), '\0');
    glGetShaderInfoLog(s, n, nullptr, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string program_log(GLuint p) {
    GLint n = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &n);
    std::string text(static_cast<std::size_t>(std::max(n, 1)), '\0');
    glGetProgramInfoLog(p, n, nullptr, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Returns 0 after logging a failure. On success the shader belongs to the caller, who deletes it
// after linking. Text the driver leaves after a successful compile is logged as a warning.
GLuint compile_compute(const std::string& source) {
    const GLuint s = glCreateShader(GL_COMPUTE_SHADER);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    const std::string log = shader_log(s);
    if (!ok) {
        // The log goes in as an argument, not as the format string, because braces in shader text
        // would be read as placeholders.
        core::log()->error("{}", log.empty() ? "compute shader compile failed" : log);
        glDeleteShader(s);
        return 0;
    }
    if (!log.empty())
        core::log()->warn("{}", log);
    return s;
}

// The shader stays the caller's. Detaching it lets the caller's glDeleteShader free it at once,
// while the linked program keeps its own code.
GLuint link_compute(GLuint shader, const std::string& label) {
    const GLuint p = glCreateProgram();
    glAttachShader(p, shader);
    glLinkProgram(p);
    glDetachShader(p, shader);
    GLint ok = GL_FALSE;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        core::log()->error("ComputePipelineState error: {}", program_log(p));
        glDeleteProgram(p);
        return 0;
    }
    if (!label.empty())
        glObjectLabel(GL_PROGRAM, p, -1, label.c_str());
    return p;
}

// The kernel's program for one specialisation, built on first use; 0 when it does not build.
GLuint program_for(gl_compute_kernel& k, const specialisation& s) {
    // Only successful builds enter the map, so a specialisation that fails is compiled, and its
    // error logged, again at each dispatch that asks for it.
    const std::string key = s.key();
    if (const auto it = k.programs.find(key); it != k.programs.end())
        return it->second;
    // The kernel's source already carries the caller's defines and the renamed entry. Inserting
    // after #version again puts the specialisation's defines above those, so the caller's defines
    // may refer to them.
    const GLuint shader = compile_compute(insert_after_version(k.source, s.defines()));
    const GLuint program = shader ? link_compute(shader, k.label) : 0;
    if (shader)
        glDeleteShader(shader);
    if (program)
        k.programs.emplace(key, program);
    return program;
}

void delete_kernel(gl_compute_kernel* k) {
    if (!k)
        return;
    for (const auto& [key, program] : k->programs)
        glDeleteProgram(program);
    delete k;
}

// Lists the formats glBindImageTexture accepts. Others, such as sRGB, three-component and depth
// formats, can be sampled but not bound as images.
bool image_format(GLenum internal_format) {
    switch (internal_format) {
    case GL_RGBA32F:
    case GL_RGBA16F:
    case GL_RG32F:
    case GL_RG16F:
    case GL_R11F_G11F_B10F:
    case GL_R32F:
    case GL_R16F:
    case GL_RGBA32UI:
    case GL_RGBA16UI:
    case GL_RGB10_A2UI:
    case GL_RGBA8UI:
    case GL_RG32UI:
    case GL_RG16UI:
    case GL_RG8UI:
    case GL_R32UI:
    case GL_R16UI:
    case GL_R8UI:
    case GL_RGBA32I:
    case GL_RGBA16I:
    case GL_RGBA8I:
    case GL_RG32I:
    case GL_RG16I:
    case GL_RG8I:
    case GL_R32I:
    case GL_R16I:
    case GL_R8I:
    case GL_RGBA16:
    case GL_RGB10_A2:
    case GL_RGBA8:
    case GL_RG16:
    case GL_RG8:
    case GL_R16:
    case GL_R8:
    case GL_RGBA16_SNORM:
    case GL_RGBA8_SNORM:
    case GL_RG16_SNORM:
    case GL_RG8_SNORM:
    case GL_R16_SNORM:
    case GL_R8_SNORM: return true;
    default: return false;
    }
}

// The live texture that entry v of a dispatch's texture list names through the group's table.
texture_data* group_texture(resource_system* rs, const compute_dispatch_group_data* group, std::uint32_t v) {
    // The low 24 bits are the index into the group's table; the upper bits are ignored here. They
    // matter to the caller, whose lists end at the first zero: 0x01000000 names index 0 without
    // ending the list.
    const std::uint32_t index = v & 0xFFFFFFu;
    if (!rs || index >= static_cast<std::uint32_t>(max_compute_bindings) || !group->textures[index])
        return nullptr;
    // The handle is looked up at each dispatch, so a texture that no longer exists gives null. The
    // lowest bit of current picks which of the two GL textures is in use, and that one must exist.
    texture_data* t = rs->get_texture_data(texture{group->textures[index]});
    return t && t->textures[t->current & 1] ? t : nullptr;
}

// The unit is recorded so that the dispatch can clear its sampler afterwards. A sampler object
// overrides the texture's own parameters, so one left behind would affect later draws using that
// unit.
void bind_sampled(GLuint unit, const texture_data* t, std::vector<GLuint>& sampler_units) {
    glBindTextureUnit(unit, gl_name(t->textures[t->current & 1]));
    glBindSampler(unit, gl_name(t->sampler));
    sampler_units.push_back(unit);
}

// Returns false and binds nothing when the format cannot be an image; the dispatch then goes ahead
// without that binding.
bool bind_image(GLuint unit, const texture_data* t) {
    const GLenum f = gl_pixel_format(t->desc.format).internal_format;
    if (!image_format(f))
        return false;
    // Type 1 binds all layers of level 0, other types layer 0 alone.
    const GLboolean layered = t->desc.type == 1 ? GL_TRUE : GL_FALSE;
    glBindImageTexture(unit, gl_name(t->textures[t->current & 1]), 0, layered, 0, GL_READ_WRITE, f);
    return true;
}

// Gives 0 for a handle that is not live, which the dispatch takes as nothing to bind.
GLuint buffer_name(resource_system* rs, std::uint32_t handle) {
    compute_buffer_data* b = rs ? rs->compute_buffers.lookup(handle) : nullptr;
    return b ? gl_name(b->buffer) : 0;
}

} // namespace

// ---- Compute objects ----------------------------------------------------------------------------

void init_compute_backend(const system_desc&) {
    // Returning here leaves compute_available unset, which is what is_compute_available_backend
    // reports.
    if (!current_device()) {
        core::log()->error("init_compute_backend: no GL device; compute stays unavailable");
        return;
    }
    glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &g_max_invocations);
    if (g_max_invocations <= 0)
        g_max_invocations = static_cast<GLint>(default_max_total_threads_per_threadgroup);
    get_globals()->compute_available = true;
}

bool is_compute_available_backend() { return get_globals()->compute_available; }

bool create_compute_backend(compute_data* slot, const compute_desc& desc, int define_count) {
    DEBUG_ASSERT(is_main_thread(), core::OrvoModule, "GL compute programs are built on the main thread");
    const std::string defines = caller_defines(desc.defines, define_count);
    // The first position without an entry name ends the list. A missing source or failed compile
    // also stops the loop, while a missing function or failed link affects just that kernel. The
    // result is true in each case, so success has to be read from the slot's functions and
    // pipelines.
    for (int i = 0; i < max_compute_kernels; ++i) {
        // A shader description takes precedence over the plain kernel name and the shared source.
        // Positions past max_compute_shader_descs can use only the latter.
        const shaders::sg_shader_desc* sd = i < max_compute_shader_descs ? desc.shader_descs[i] : nullptr;
        const char* entry = sd ? sd->compute_func.entry : desc.kernels[i];
        if (!entry)
            break;
        const char* source = sd ? sd->compute_func.source : desc.source;
        if (!source) {
            core::log()->error("Missing Metal source for kernel {}", entry);
            break;
        }
        auto* k = new gl_compute_kernel;
        k->label = fmt::format("{}:{}", desc.name ? desc.name : "", entry);
        const std::string text = source;
        // A source may hold several kernels: the entry becomes main for its own compile.
        const bool is_main = std::strcmp(entry, "main") == 0;
        const bool found = is_main || has_function(text, entry);
        // For the entry "blur" this adds "#define blur main", so its definition compiles as main
        // while other kernels in the source stay ordinary functions. An entry already called main
        // needs no rename.
        k->source = insert_after_version(text, defines + (is_main ? "" : fmt::format("#define {} main\n", entry)));
        // A single zero among the three sizes means none was given, and the kernel keeps its
        // default.
        if (sd && sd->threads_per_threadgroup[0] && sd->threads_per_threadgroup[1] && sd->threads_per_threadgroup[2])
            std::copy(std::begin(sd->threads_per_threadgroup), std::end(sd->threads_per_threadgroup), k->local_size);
        // Builds the variant for the declared size and default memory, so errors show at creation
        // and a matching dispatch finds its program ready.
        specialisation s;
        std::copy(std::begin(k->local_size), std::end(k->local_size), s.local_size);
        const GLuint shader = compile_compute(insert_after_version(k->source, s.defines()));
        if (!shader) {
            core::log()->error("Failed to compile Metal library for kernel {}", entry);
            delete k;
            break;
        }
        // Stored before the entry check so that release_all_compute_backend frees the kernel even
        // when its function is missing.
        slot->libraries[i] = k;
        if (!found) {
            glDeleteShader(shader);
            core::log()->error("Could not load {} func!", entry);
            continue;
        }
        const GLuint program = link_compute(shader, k->label);
        glDeleteShader(shader);
        // The same object as in libraries, not a second one to free. It is set even when linking
        // failed; then pipelines stays null and dispatches do nothing.
        slot->functions[i] = k;
        if (program) {
            k->programs.emplace(s.key(), program);
            slot->pipelines[i] = gl_handle(program);
        }
    }
    return true;
}

// libraries, functions and pipelines all refer to one kernel object and its programs, so it is
// deleted through libraries alone and the three pointers are cleared together.
void release_all_compute_backend(compute_data* slot) {
    for (int i = 0; i < max_compute_kernels; ++i) {
        delete_kernel(static_cast<gl_compute_kernel*>(slot->libraries[i]));
        slot->libraries[i] = slot->functions[i] = slot->pipelines[i] = nullptr;
    }
}

std::uint32_t max_threads_per_threadgroup_x_backend(compute_data*, int) { return compute_thread_execution_width; }

// The limit comes from the driver and is the same for all kernels, so both arguments go unused.
std::uint32_t max_total_threads_per_threadgroup_backend(compute_data*, int) {
    return static_cast<std::uint32_t>(g_max_invocations);
}

// ---- Groups and dispatches ----------------------------------------------------------------------

void create_compute_group_backend(compute_dispatch_group_data* group, const compute_dispatch_group_desc& desc) {
    // Copying stops at the first empty entry, so the textures must be listed without gaps.
    for (int i = 0; i < max_compute_bindings && desc.textures[i]; ++i)
        group->textures[i] = desc.textures[i];
    auto* rs = render_system::ptr;
    // The frame's command buffer wins over one the caller supplies, and only without either does
    // the group make its own. That last kind is remembered in g_group_buffers because the group
    // must see that it gets committed.
    if (desc.use_frame_command_buffer) {
        group->command_buffer = rs ? rs->command_buffer : nullptr;
    } else if (desc.command_buffer) {
        group->command_buffer = desc.command_buffer;
    } else if (auto* q = current_queue()) {
        group->command_buffer = q->new_command_buffer("compute");
        g_group_buffers.insert(group->command_buffer);
    }
    group->shared_encoder = desc.shared_encoder;
    // GL encodes straight into the context: the shared encoder is the command buffer itself.
    if (desc.shared_encoder)
        group->encoder = group->command_buffer ? group->command_buffer : (rs ? rs->command_buffer : nullptr);
}

void dispatch_compute_backend(resource_system* rs, compute, compute_data* slot, compute_dispatch_group_data* group,
                              const compute_dispatch_desc& d, const shaders::sg_shader_desc* sd) {
    note_texture_write(); // image bindings may be written
    // Both lookups are null for a kernel that was not built. The pipeline only tells that the
    // kernel linked at creation; the program to run is chosen from the kernel's map below.
    auto* k = static_cast<gl_compute_kernel*>(slot->functions[d.kernel]);
    if (!k || !slot->pipelines[d.kernel])
        return;
    specialisation s;
    std::copy(std::begin(d.threads_per_threadgroup), std::end(d.threads_per_threadgroup), s.local_size);
    // The first zero ends the list, and later slots keep their default length.
    for (int i = 0; i < max_compute_bindings && d.threadgroup_memory[i]; ++i)
        s.memory[i] = threadgroup_memory_length(d.threadgroup_memory[i]);
    // The first dispatch with a new size or memory length compiles here, on the main thread, so
    // that call can take much longer than the next.
    const GLuint program = program_for(*k, s);
    if (!program) {
        core::log()->error("dispatch_compute_backend: kernel {} of '{}' does not build for {}x{}x{} threads", d.kernel,
                           slot->name ? slot->name : "", s.local_size[0], s.local_size[1], s.local_size[2]);
        return;
    }

    std::vector<GLuint> sampler_units;
    if (sd) {
        int next = 0;
        // Positions in d.buffers count the compute-stage entries, not the binding numbers. With
        // entries at bindings 4 and 7, d.buffers[0] goes to 4 and d.buffers[1] to 7. Entries of
        // other stages use up no position.
        for (const auto& b : sd->storage_buffers) {
            if (b.stage != shaders::shader_stage::compute || b.binding < 0)
                continue;
            if (next >= max_compute_bindings || !d.buffers[next])
                break;
            // A handle that is not live is skipped but still counts as a position, so the buffers
            // after it keep their bindings.
            if (const GLuint name = buffer_name(rs, d.buffers[next]))
                glBindBufferBase(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(b.binding), name);
            ++next;
        }
        next = 0;
        // Positions are counted afresh with the same rule as for buffers; sampled and storage
        // textures share one sequence.
        for (const auto& t : sd->textures) {
            if (t.stage != shaders::shader_stage::compute || t.binding < 0)
                continue;
            if (next >= max_compute_bindings || !d.textures[next])
                break;
            // A sampled entry is GL's texture-sampler pair: the texture's own sampler at its unit.
            if (const texture_data* td = group_texture(rs, group, d.textures[next]))
                t.storage ? static_cast<void>(bind_image(static_cast<GLuint>(t.binding), td))
                          : bind_sampled(static_cast<GLuint>(t.binding), td, sampler_units);
            ++next;
        }
    } else {
        // Without a description nothing tells how the kernel uses a texture, so each is bound both
        // for sampling and as an image, with its list position as the unit.
        for (int i = 0; i < max_compute_bindings && d.textures[i]; ++i)
            if (const texture_data* td = group_texture(rs, group, d.textures[i])) {
                bind_sampled(static_cast<GLuint>(i), td, sampler_units);
                bind_image(static_cast<GLuint>(i), td);
            }
        for (int i = 0; i < max_compute_bindings && d.buffers[i]; ++i)
            if (const GLuint name = buffer_name(rs, d.buffers[i]))
                glBindBufferBase(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(i), name);
    }

    // The program in use is put back afterwards, so a pass that is under way can go on drawing.
    // The texture, image and storage-buffer bindings made above are not restored.
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(program);
    // These count work groups, not threads: 32 by 32 groups of 8 by 8 threads cover 256 by 256
    // items.
    glDispatchCompute(d.threadgroups[0], d.threadgroups[1], d.threadgroups[2]);
    // Whatever reads the results next (a pass sampling, a copy, a buffer read-back, another dispatch)
    // must see these writes.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    glUseProgram(static_cast<GLuint>(previous));
    for (const GLuint unit : sampler_units)
        glBindSampler(unit, 0);
}

// Does nothing when the group or the queue is missing, and on_done is then not called.
void commit_compute_backend(compute_dispatch_group g, std::function<void(compute_dispatch_group)> on_done) {
    auto* rs = resource_system::ptr;
    compute_dispatch_group_data* group = rs ? rs->get_compute_group_data(g) : nullptr;
    gl_command_queue* q = current_queue();
    if (!group || !q)
        return;
    void* cb = group->command_buffer;
    // The handler goes on before the commit because the buffer must still be open to take it. It
    // captures the group's handle by value, not the data pointer, which may be gone when the fence
    // completes.
    const bool added =
        q->add_completed_handler(cb, [g, on_done = std::move(on_done)](const gl_command_buffer_info& info) {
            compute_gpu_error error;
            // Asked when the handler runs, so it covers a reset that happened while the work was
            // pending. Otherwise the error keeps its default state.
            if (const GLenum status = glGetGraphicsResetStatus(); status != GL_NO_ERROR) {
                error.description = "the GL context was reset";
                error.code = static_cast<long>(status);
                error.domain = "GL";
            }
            compute_group_completed(g, info.gpu_start_seconds, info.gpu_end_seconds, error, on_done);
        });
    if (!added) {
        core::log()->error("commit_compute_backend: command buffer {} of group {} is not open", cb, g.id);
        return;
    }
    auto* r = render_system::ptr;
    // The frame's own command buffer is left open here, since other work of the frame still goes
    // into it. Any other buffer is committed now.
    if (!r || cb != r->command_buffer) {
        if (q->is_committed(cb))
            return;
        // Forgotten before the commit, so that release_compute_group_backend does not take it for
        // an unused buffer.
        g_group_buffers.erase(cb);
        q->commit(cb);
    }
}

// Only buffers still in g_group_buffers are touched, so the frame's and the caller's are left
// alone. Erasing the entry first means a second release finds nothing to commit.
void release_compute_group_backend(compute_dispatch_group g) {
    auto* rs = resource_system::ptr;
    compute_dispatch_group_data* group = rs ? rs->get_compute_group_data(g) : nullptr;
    if (!group)
        return;
    // A buffer the group made and never committed is committed empty so that the queue lets it go.
    if (g_group_buffers.erase(group->command_buffer))
        if (gl_command_queue* q = current_queue();
            q && q->is_live(group->command_buffer) && !q->is_committed(group->command_buffer))
            q->commit(group->command_buffer);
}

// Waits only for a committed buffer: an open one has no fence to wait for, so the call returns at
// once.
void compute_sync_group_backend(compute_dispatch_group g) {
    auto* rs = resource_system::ptr;
    compute_dispatch_group_data* group = rs ? rs->get_compute_group_data(g) : nullptr;
    gl_command_queue* q = current_queue();
    if (group && q && q->is_committed(group->command_buffer))
        q->wait_until_completed(group->command_buffer);
}

// Blocks until the GPU has finished all commands issued in this context, whichever group they came
// from. It runs no completion handlers.
void compute_sync_backend() { glFinish(); }

// ---- Compute buffers: shader storage buffers, read and written through GL's copies -------------

void create_compute_buffer_backend(compute_buffer_data* slot, const compute_buffer_desc& desc) {
    DEBUG_ASSERT(is_main_thread(), core::OrvoModule, "GL compute buffers are created on the main thread");
    gl_clear_errors();
    GLuint name = 0;
    glCreateBuffers(1, &name);
    if (!name)
        return;
    // slot->length must be set before this call. GL rejects storage of zero bytes, so an empty
    // buffer gets one.
    const auto length = static_cast<GLsizeiptr>(std::max<std::uint64_t>(slot->length, 1));
    const bool filled = desc.data_size && desc.data;
    // The storage is not mappable; the dynamic bit is what permits the later glNamedBufferSubData
    // writes.
    glNamedBufferStorage(name, length, nullptr, GL_DYNAMIC_STORAGE_BIT);
    if (glGetError() != GL_NO_ERROR) {
        core::log()->error("create_compute_buffer_backend: buffer of {} bytes could not be made", slot->length);
        glDeleteBuffers(1, &name);
        return;
    }
    // New storage has undefined contents, so it is zeroed before the initial data goes in. With a
    // length of 256 and 64 bytes of data, the last 192 read as zero. The data must not be longer
    // than the buffer.
    const std::uint8_t zero = 0;
    glClearNamedBufferData(name, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, &zero);
    if (filled)
        glNamedBufferSubData(name, 0, static_cast<GLsizeiptr>(desc.data_size), desc.data);
    // Set only on success; without a buffer name, reads, writes and clears on the slot do nothing.
    slot->buffer = gl_handle(name);
}

// GL finishes earlier commands that write the buffer before it copies, and the barrier after each
// dispatch makes shader writes visible to the copy, so this may block. Without a buffer, dst is
// left unchanged.
void read_compute_buffer_backend(compute_buffer_data* slot, void* dst, std::size_t size, std::size_t offset) {
    if (const GLuint name = gl_name(slot->buffer))
        glGetNamedBufferSubData(name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), dst);
}

// The write takes its place in GL's command order: dispatches issued earlier still see the old
// contents, later ones the new.
void write_compute_buffer_backend(compute_buffer_data* slot, const void* src, std::size_t size, std::size_t offset) {
    if (const GLuint name = gl_name(slot->buffer))
        glNamedBufferSubData(name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size), src);
}

// The pattern is a single zero byte, so it fits a buffer of any length; a wider format would
// require a multiple of its size.
void clear_compute_buffer_backend(compute_buffer_data* slot) {
    const std::uint8_t zero = 0;
    if (const GLuint name = gl_name(slot->buffer))
        glClearNamedBufferData(name, GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, &zero);
}

// GL keeps the storage alive for commands already issued, so no wait is needed. Clearing the
// handle makes a second release harmless.
void release_all_compute_buffers_backend(compute_buffer_data* slot) {
    if (GLuint name = gl_name(slot->buffer))
        glDeleteBuffers(1, &name);
    slot->buffer = nullptr;
}

} // namespace orvo::system
