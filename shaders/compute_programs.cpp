/*
 * Four GLSL compute kernels as source strings, each paired with an accessor that builds its
 * description once and hands out a pointer to it. compute_program fills in what they share, and
 * the accessors add the resource slots, whose numbers have to match the binding qualifiers in the
 * source. The group sizes are ORVO_LOCAL_SIZE macros that the sources don't define, so a kernel
 * compiles only once those are supplied.
 */
#include "shaders/compute_programs.h"

namespace shaders {
namespace {

// The length check lets the last group run past the end of the buffer: with 100 values and groups
// of 64, two groups start 128 threads and the last 28 write nothing. The square wraps modulo 2^32,
// so entry 65536 holds just the bias.
constexpr const char* pattern_fill_cs = R"(#version 450
#ifndef PATTERN_BIAS
#define PATTERN_BIAS 0
#endif
layout(local_size_x = ORVO_LOCAL_SIZE_X, local_size_y = ORVO_LOCAL_SIZE_Y, local_size_z = ORVO_LOCAL_SIZE_Z) in;
layout(std430, binding = 0) buffer values_block { uint values[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < uint(values.length()))
        values[i] = i * i + uint(PATTERN_BIAS);
}
)";

// Pairwise sum in shared memory: the upper half is added onto the lower and the half then shrinks,
// so 64 threads take six rounds (s = 32 down to 1) and leave the total in partial[0]. The barrier
// after a round keeps threads from reading sums still being written. An odd half loses terms: with
// 6 threads s goes 3, 1 and partial[2] is never added.
constexpr const char* luminance_reduce_cs = R"(#version 450
layout(local_size_x = ORVO_LOCAL_SIZE_X, local_size_y = ORVO_LOCAL_SIZE_Y, local_size_z = ORVO_LOCAL_SIZE_Z) in;
layout(binding = 0) uniform sampler2D image;
layout(r32f, binding = 1) uniform writeonly image2D result;
shared float partial[ORVO_THREADGROUP_MEMORY_0 / 4];
void main() {
    uint n = gl_WorkGroupSize.x * gl_WorkGroupSize.y * gl_WorkGroupSize.z;
    uint li = gl_LocalInvocationIndex;
    vec3 c = texelFetch(image, ivec2(gl_GlobalInvocationID.xy), 0).rgb;
    partial[li] = dot(c, vec3(0.2126, 0.7152, 0.0722));
    barrier();
    for (uint s = n / 2u; s > 0u; s >>= 1) {
        if (li < s)
            partial[li] += partial[li + s];
        barrier();
    }
    if (li == 0u)
        imageStore(result, ivec2(gl_WorkGroupID.xy), vec4(partial[0] / float(n)));
}
)";

// Counting goes to group memory first, so a group adds to a buffer bin at most once instead of
// once per pixel. The first barrier holds counting until the bins are zeroed, the second holds the
// flush until counting ends. The weights add up to 256, so white gives 255 and the index stays in
// range; pure red gives 54 * 255 >> 8 = 53. Counts add to what the buffer already holds.
constexpr const char* luminance_histogram_cs = R"(#version 450
layout(local_size_x = ORVO_LOCAL_SIZE_X, local_size_y = ORVO_LOCAL_SIZE_Y, local_size_z = ORVO_LOCAL_SIZE_Z) in;
layout(binding = 0) uniform sampler2D image;
layout(std430, binding = 0) buffer bins_block { uint bins[256]; };
shared uint group_bins[ORVO_THREADGROUP_MEMORY_0 / 4];
void main() {
    uint li = gl_LocalInvocationIndex;
    if (li < 256u)
        group_bins[li] = 0u;
    barrier();
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (all(lessThan(p, textureSize(image, 0)))) {
        uvec3 c = uvec3(round(texelFetch(image, p, 0).rgb * 255.0));
        atomicAdd(group_bins[(54u * c.r + 183u * c.g + 19u * c.b) >> 8], 1u);
    }
    barrier();
    if (li < 256u && group_bins[li] != 0u)
        atomicAdd(bins[li], group_bins[li]);
}
)";

// One thread of the first group does all the writing, so larger sizes don't race. The 19 entries
// are 3 sizes plus 16 lengths.
constexpr const char* specialisation_probe_cs = R"(#version 450
layout(local_size_x = ORVO_LOCAL_SIZE_X, local_size_y = ORVO_LOCAL_SIZE_Y, local_size_z = ORVO_LOCAL_SIZE_Z) in;
layout(std430, binding = 0) buffer values_block { uint values[19]; };
void main() {
    if (gl_LocalInvocationIndex != 0u || gl_WorkGroupID != uvec3(0))
        return;
    values[0] = gl_WorkGroupSize.x;
    values[1] = gl_WorkGroupSize.y;
    values[2] = gl_WorkGroupSize.z;
    const uint memory[16] = uint[16](ORVO_THREADGROUP_MEMORY_0, ORVO_THREADGROUP_MEMORY_1, ORVO_THREADGROUP_MEMORY_2,
        ORVO_THREADGROUP_MEMORY_3, ORVO_THREADGROUP_MEMORY_4, ORVO_THREADGROUP_MEMORY_5, ORVO_THREADGROUP_MEMORY_6,
        ORVO_THREADGROUP_MEMORY_7, ORVO_THREADGROUP_MEMORY_8, ORVO_THREADGROUP_MEMORY_9, ORVO_THREADGROUP_MEMORY_10,
        ORVO_THREADGROUP_MEMORY_11, ORVO_THREADGROUP_MEMORY_12, ORVO_THREADGROUP_MEMORY_13,
        ORVO_THREADGROUP_MEMORY_14, ORVO_THREADGROUP_MEMORY_15);
    for (int i = 0; i < 16; ++i)
        values[3 + i] = memory[i];
}
)";

sg_shader_desc compute_program(const char* cs, const char* label, std::uint32_t x, std::uint32_t y) {
    sg_shader_desc d;
    d.compute_func.source = cs;
    d.compute_func.entry = "main";
    d.threads_per_threadgroup[0] = x;
    d.threads_per_threadgroup[1] = y;
    d.threads_per_threadgroup[2] = 1;
    d.label = label;
    return d;
}

} // namespace

const sg_shader_desc* pattern_fill_program_shader_desc() {
    static const sg_shader_desc desc = [] {
        sg_shader_desc d = compute_program(pattern_fill_cs, "pattern_fill_program_shader", 64, 1);
        d.storage_buffers[0] = {shader_stage::compute, 0, "values_block"};
        return d;
    }();
    return &desc;
}

const sg_shader_desc* luminance_reduce_program_shader_desc() {
    static const sg_shader_desc desc = [] {
        sg_shader_desc d = compute_program(luminance_reduce_cs, "luminance_reduce_program_shader", 8, 8);
        d.textures[0] = {shader_stage::compute, 0, 0, "image"};
        // The trailing true sets the kernel's image2D output apart from the sampled input. It is
        // written with imageStore, so it gets no sampler entry.
        d.textures[1] = {shader_stage::compute, 1, 0, "result", true};
        d.samplers[0] = {shader_stage::compute, 0, "image_smp"};
        return d;
    }();
    return &desc;
}

const sg_shader_desc* luminance_histogram_program_shader_desc() {
    static const sg_shader_desc desc = [] {
        // 16 by 16 gives the 256 threads that zero and flush one bin apiece.
        sg_shader_desc d = compute_program(luminance_histogram_cs, "luminance_histogram_program_shader", 16, 16);
        d.textures[0] = {shader_stage::compute, 0, 0, "image"};
        d.samplers[0] = {shader_stage::compute, 0, "image_smp"};
        d.storage_buffers[0] = {shader_stage::compute, 0, "bins_block"};
        return d;
    }();
    return &desc;
}

const sg_shader_desc* specialisation_probe_program_shader_desc() {
    static const sg_shader_desc desc = [] {
        sg_shader_desc d = compute_program(specialisation_probe_cs, "specialisation_probe_program_shader", 1, 1);
        d.storage_buffers[0] = {shader_stage::compute, 0, "values_block"};
        return d;
    }();
    return &desc;
}

} // namespace shaders
