// A shader program to create: its name and the description record of its two stages, with up to 32
// define texts. Plain value; no thread rule.
#pragma once

#include "shaders/shader_record.h"

namespace orvo::system {

struct shader_desc {
    static constexpr int max_defines = 32;

    const char* name = "";                         // log lines and pipeline label; not part of the cache key
    const shaders::sg_shader_desc* desc = nullptr; // a generated static: the pointer names the program
    const char* defines[max_defines] = {};         // ends at the first null; taken as (name, value) pairs
};

// Leading non-null entries of d.defines, 0..32.
int shader_define_count(const shader_desc& d);

// The shared shader cache key: tag, version, API name, defines, both stages' source, entry and
// bytecode, then the description pointer; integers little-endian, a null text as length 0xFFFFFFFF.
std::string make_shader_cache_key(const shader_desc& d, int define_count);

} // namespace orvo::system
