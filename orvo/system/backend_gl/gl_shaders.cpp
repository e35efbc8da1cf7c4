// Shader programs of the GL back end: one process-wide cache of compiled stage objects and of entry
// lookups, keyed by the exact inputs, and one linked program per shader slot. The cache may be used
// from any thread with a current context; every access is under its mutex.
#include <epoxy/gl.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "orvo/core/logger.h"
#include "orvo/system/backend.h"
#include "orvo/system/backend_gl/gl_formats.h"
#include "orvo/system/globals.h"

namespace orvo::system {

using namespace gl;

namespace {

// One compiled stage object with its own reference count (the cache holds one, every shader slot
// one per use as library and one as function).
struct gl_stage {
    // The GL shader object; unref deletes it together with this struct once refs reaches zero.
    GLuint name = 0;
    int refs = 1;
};

// The two stage maps can point at the same gl_stage: a function entry is a second key onto the
// stage of its library. Each entry in either map counts as one reference, so an entry may be
// erased only together with an unref.
struct gl_backend_cache {
    std::unordered_map<std::string, gl_stage*> libraries;
    std::unordered_map<std::string, gl_stage*> functions;
    std::unordered_map<std::string, void*> compute_pipelines;
    std::mutex mutex;
    // Plain integers, because they change only under the mutex; system_release_backend logs them
    // and sets them back to zero.
    std::uint32_t lib_hits = 0, lib_misses = 0, func_hits = 0, func_misses = 0, pipeline_hits = 0, pipeline_misses = 0;
};

// Lives for the process; at exit its memory is left to the system without touching GL.
gl_backend_cache& cache() {
    // The initialiser of a function-local static runs once even when several threads arrive
    // together, so the load factors are set before another thread can see the maps.
    static auto* c = [] {
        auto* p = new gl_backend_cache;
        p->libraries.max_load_factor(1.0f);
        p->functions.max_load_factor(1.0f);
        p->compute_pipelines.max_load_factor(1.0f);
        return p;
    }();
    return *c;
}

// Null is accepted, which lets callers hand over half-built sets. The last reference deletes a GL
// object, so a context must be current, and the pointer is dead to the caller afterwards.
void unref(gl_stage* s) { // cache mutex held
    if (s && --s->refs == 0) {
        glDeleteShader(s->name);
        delete s;
    }
}

// Appends the low byte first and always four bytes: 0x01020304 becomes 04 03 02 01. The fixed
// width keeps a number from running into the field after it.
void put_u32(std::string& k, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        k.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u64(std::string& k, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        k.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_text(std::string& k, const char* s) {
    // A null text is written as a length of 0xFFFFFFFF with no bytes behind it, so its key differs
    // from that of an empty text, whose length is 0.
    if (!s) {
        put_u32(k, 0xFFFFFFFFu);
        return;
    }
    const std::size_t n = std::strlen(s);
    // The length in front keeps neighbouring texts apart: "ab", "c" gives 2 ab 1 c, while "a",
    // "bc" gives 1 a 2 bc. Without it both would end up as the same key bytes.
    put_u32(k, static_cast<std::uint32_t>(n));
    k.append(s, n);
}

// The key is made from the raw source and the define strings, not from the text with_defines
// builds. The strings go in as ordered, so the same pairs in another order make another key and
// another compile.
std::string library_key_source(const char* source, const char* const* defines, int define_count) {
    std::string k;
    put_text(k, "gl_lib_src");
    put_u32(k, 1);
    // With the device address in the key, stages cached under one device are not found when the
    // current device has another address.
    put_u64(k, reinterpret_cast<std::uintptr_t>(get_globals()->device));
    put_text(k, source);
    put_u32(k, static_cast<std::uint32_t>(define_count));
    for (int i = 0; i < define_count; ++i)
        put_text(k, defines[i]);
    return k;
}

// The whole module goes into the key instead of a hash, so two different modules cannot collide.
// The price is a key as long as the module.
std::string library_key_bytecode(const shaders::shader_bytecode& b) {
    std::string k;
    put_text(k, "gl_lib_bc");
    put_u32(k, 1);
    put_u64(k, reinterpret_cast<std::uintptr_t>(get_globals()->device));
    put_u64(k, b.size);
    if (b.ptr && b.size)
        k.append(static_cast<const char*>(b.ptr), b.size);
    return k;
}

// The source with "#define name value" lines for each (name, value) pair inserted after "#version".
std::string with_defines(const char* source, const char* const* defines, int define_count) {
    std::string s = source;
    if (define_count < 2)
        return s;
    std::string lines;
    // The loop stops before a string without a partner: with define_count 5 the pairs start at 0
    // and 2, and string 4 is ignored here although it is still part of the key.
    for (int i = 0; i + 1 < define_count; i += 2)
        lines += std::string("#define ") + defines[i] + " " + defines[i + 1] + "\n";
    std::size_t at = 0;
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test. GLSL allows no code ahead of "#version", so the defines have to follow that line.
    if (s.rfind("#version", 0) == 0) {
        at = s.find('\n');
        at = at == std::string::npos ? s.size() : at + 1;
        // For "#version 450" with a line break, the break is at 12 and the defines go in at 13.
        // When the text ends without one, a break is added first, or the first define would be
        // glued to the version line.
        if (at == s.size() && s.back() != '\n') {
            s.push_back('\n');
            at = s.size();
        }
    }
    s.insert(at, lines);
    return s;
}

// GL counts the terminating null in the length and reports 0 when there is no log. The buffer has
// at least one character for that case, and the final resize cuts at the first null, so no log
// gives an empty string.
std::string info_log(GLuint shader) {
    GLint n = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &n);
    std::string text(static_cast<std::size_t>(std::max(n, 1)), '\0');
    glGetShaderInfoLog(shader, n, nullptr, text.data());
    text.resize(std::strlen(text.c_str()));
    return text;
}

GLuint compile_source(GLenum stage, const std::string& source) {
    const GLuint s = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    // Read before the shader can be deleted, and for both outcomes: a failed compile logs it as an
    // error, a successful one with remarks as a warning.
    const std::string log = info_log(s);
    if (!ok) {
        core::log()->error("{}", log.empty() ? "shader compile failed" : log);
        glDeleteShader(s);
        return 0;
    }
    if (!log.empty())
        core::log()->warn("{}", log);
    return s;
}

GLuint load_spirv(GLenum stage, const shaders::shader_bytecode& b, const char* entry) {
    // Either is enough: the extension on an older context, or GL 4.6, where SPIR-V is part of
    // core.
    if (!epoxy_has_gl_extension("GL_ARB_gl_spirv") && epoxy_gl_version() < 46) {
        core::log()->error("create_shader_backend: SPIR-V shaders are not supported by this context");
        return 0;
    }
    const GLuint s = glCreateShader(stage);
    glShaderBinary(1, &s, GL_SHADER_BINARY_FORMAT_SPIR_V, b.ptr, static_cast<GLsizei>(b.size));
    // Takes the place of glCompileShader for a SPIR-V object: it picks the entry and sets the
    // compile status read below. No constants are passed, so the module's own defaults for them
    // stay.
    glSpecializeShader(s, entry ? entry : "main", 0, nullptr, nullptr);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        core::log()->error("{}", info_log(s));
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// A cached library (compiled stage) for the caller, with one reference; null when it does not build.
gl_stage* cached_library(const std::string& key, GLenum stage, const std::string& source, bool bytecode,
                         const shaders::shader_bytecode& b, const char* entry) {
    auto& c = cache();
    // Held during the compile as well, so two threads that ask for the same key do not both build
    // it. Other users of the cache wait that long.
    std::lock_guard lock(c.mutex);
    if (const auto it = c.libraries.find(key); it != c.libraries.end()) {
        ++c.lib_hits;
        ++it->second->refs;
        return it->second;
    }
    ++c.lib_misses;
    const GLuint name = bytecode ? load_spirv(stage, b, entry) : compile_source(stage, source);
    // A failed build is not remembered: the next request with the same key counts another miss and
    // compiles again.
    if (!name)
        return nullptr;
    auto* s = new gl_stage{name, 2}; // the caller's reference and the cache's
    c.libraries.emplace(key, s);
    return s;
}

// The entry function of a library. GLSL has one entry, "main"; SPIR-V picked its entry when it was
// specialised. The function is the stage object itself with one more reference.
gl_stage* cached_function(gl_stage* library, const std::string& library_key, const char* entry, bool bytecode) {
    auto& c = cache();
    std::string key;
    put_text(key, "gl_func");
    key += library_key;
    // A null entry has its own mark in the key, so null and "main" are separate entries that lead
    // to the same GLSL stage.
    put_text(key, entry);
    std::lock_guard lock(c.mutex);
    if (const auto it = c.functions.find(key); it != c.functions.end()) {
        ++c.func_hits;
        ++it->second->refs;
        return it->second;
    }
    ++c.func_misses;
    // For GLSL a null entry passes as "main". A refusal leaves the library's count alone, so the
    // caller still has just its library reference to give back.
    if (!library || (!bytecode && entry && std::strcmp(entry, "main") != 0))
        return nullptr;
    // A freshly built library arrives with 2 references and leaves with 4: the caller's library
    // and function, and one for each of the two maps. Releasing the shader slot takes it back to
    // 2, and system_release_backend to 0.
    library->refs += 2; // the caller's reference and the cache's
    c.functions.emplace(key, library);
    return library;
}

// The same stage may come in twice, as library and as function. The caller holds one reference for
// each argument, so the first unref cannot free it before the second.
void release_stages(gl_stage* a, gl_stage* b, gl_stage* c2, gl_stage* d) {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    unref(a);
    unref(b);
    unref(c2);
    unref(d);
}

} // namespace

// Gathers both libraries, then both entry functions, then links. A failure at any step gives back
// the references taken so far and leaves out untouched; on success out takes over four references
// and the program.
bool create_shader_backend(shader_backend_create_state* out, const shader_desc& desc, const shaders::sg_shader_desc* sg,
                           int define_count) {
    if (!sg)
        return false;
    const auto& vf = sg->vertex_func;
    const auto& ff = sg->fragment_func;
    // Bytecode is used only when both stages have it. A shader with bytecode for one stage alone
    // falls back to source and then needs both sources.
    const bool bytecode = vf.bytecode.ptr && ff.bytecode.ptr;
    if (!bytecode && !(vf.source && ff.source))
        return false;
    std::string vkey, fkey;
    gl_stage* vlib = nullptr;
    gl_stage* flib = nullptr;
    if (bytecode) {
        vkey = library_key_bytecode(vf.bytecode);
        fkey = library_key_bytecode(ff.bytecode);
        vlib = cached_library(vkey, GL_VERTEX_SHADER, {}, true, vf.bytecode, vf.entry);
        flib = cached_library(fkey, GL_FRAGMENT_SHADER, {}, true, ff.bytecode, ff.entry);
    } else {
        vkey = library_key_source(vf.source, desc.defines, define_count);
        fkey = library_key_source(ff.source, desc.defines, define_count);
        vlib = cached_library(vkey, GL_VERTEX_SHADER, with_defines(vf.source, desc.defines, define_count), false, {},
                              nullptr);
        flib = cached_library(fkey, GL_FRAGMENT_SHADER, with_defines(ff.source, desc.defines, define_count), false, {},
                              nullptr);
    }
    // One of the two may have built; release_stages skips the null one and returns the other's
    // reference.
    if (!vlib || !flib) {
        release_stages(vlib, flib, nullptr, nullptr);
        return false;
    }
    gl_stage* vfunc = cached_function(vlib, vkey, vf.entry, bytecode);
    if (!vfunc) {
        core::log()->error("vertex shader entry function not found");
        release_stages(vlib, flib, nullptr, nullptr);
        return false;
    }
    gl_stage* ffunc = cached_function(flib, fkey, ff.entry, bytecode);
    if (!ffunc) {
        core::log()->error("fragment shader entry function not found");
        release_stages(vlib, flib, vfunc, nullptr);
        return false;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vfunc->name);
    glAttachShader(program, ffunc->name);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // The linked program no longer needs the stages. GL puts off deleting a shader while it is
    // attached, so staying attached would keep shared stages alive past their last reference.
    glDetachShader(program, vfunc->name);
    glDetachShader(program, ffunc->name);
    if (!ok) {
        GLint n = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &n);
        std::string text(static_cast<std::size_t>(std::max(n, 1)), '\0');
        glGetProgramInfoLog(program, n, nullptr, text.data());
        core::log()->error("create_shader_backend: program '{}' does not link: {}", desc.name ? desc.name : "",
                           text.c_str());
        glDeleteProgram(program);
        release_stages(vlib, flib, vfunc, ffunc);
        return false;
    }
    if (desc.name && *desc.name)
        glObjectLabel(GL_PROGRAM, program, -1, desc.name);
    out->vertex_library = vlib;
    out->fragment_library = flib;
    out->vertex_function = vfunc;
    out->fragment_function = ffunc;
    out->program = gl_handle(program);
    return true;
}

// Ownership moves rather than being shared: the state is emptied after the copy, so the references
// are not released twice. The slot's former values are overwritten without a release, so it must
// hold none.
void init_shader_backend(shader_data* slot, shader_backend_create_state* state) {
    slot->vertex_library = state->vertex_library;
    slot->fragment_library = state->fragment_library;
    slot->vertex_function = state->vertex_function;
    slot->fragment_function = state->fragment_function;
    slot->program = state->program;
    *state = {};
}

void release_shader_create_state_backend(shader_backend_create_state* state) {
    release_stages(static_cast<gl_stage*>(state->vertex_function), static_cast<gl_stage*>(state->vertex_library),
                   static_cast<gl_stage*>(state->fragment_function), static_cast<gl_stage*>(state->fragment_library));
    // The program is not in the cache and has no count: its single owner deletes it directly.
    if (GLuint p = gl_name(state->program))
        glDeleteProgram(p);
    *state = {};
}

void release_shader_backend(shader_data* slot) {
    release_stages(static_cast<gl_stage*>(slot->vertex_function), static_cast<gl_stage*>(slot->vertex_library),
                   static_cast<gl_stage*>(slot->fragment_function), static_cast<gl_stage*>(slot->fragment_library));
    if (GLuint p = gl_name(slot->program))
        glDeleteProgram(p);
    // Cleared so that a second release does not give back references the slot no longer holds.
    slot->vertex_library = slot->vertex_function = slot->fragment_library = slot->fragment_function = nullptr;
    slot->program = nullptr;
}

void get_shader_data_backend(shader_data*) {}

// Gives back only the cache's own references. A stage that a shader slot still uses survives until
// release_shader_backend drops the slot's share. A context must be current, because unref may
// delete shaders here.
void system_release_backend() {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    core::log()->debug("Metal backend cache stats: lib hits={} misses={}, func hits={} misses={}, pipeline hits={} "
                       "misses={}",
                       c.lib_hits, c.lib_misses, c.func_hits, c.func_misses, c.pipeline_hits, c.pipeline_misses);
    c.compute_pipelines.clear();
    // The order of the two maps does not matter, since each entry has its own reference. A freed
    // stage stays in its map as a dangling pointer until the clear, which the lock hides from
    // other threads.
    for (auto& [key, s] : c.functions)
        unref(s);
    c.functions.clear();
    for (auto& [key, s] : c.libraries)
        unref(s);
    c.libraries.clear();
    c.lib_hits = c.lib_misses = c.func_hits = c.func_misses = c.pipeline_hits = c.pipeline_misses = 0;
}

} // namespace orvo::system
