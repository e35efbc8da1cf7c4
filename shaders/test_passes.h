// Descriptions of the small full-target programs the render core's own tests and benchmarks draw:
// a texture copy, a two-texture mix with a uniform block, and a point grid. Any thread.
#pragma once

#include "shaders/shader_record.h"

namespace shaders {

// Samples texture slot 0 (fragment unit 0) at the quad's uv.
const sg_shader_desc* copy_pass_program_shader_desc();

// out = tex0 * weights.x + tex1 * weights.y + bias; slots 0 and 1 (units 0 and 1), uniform block 0
// `mix_params` {vec4 weights; vec4 bias} (32 bytes, fragment stage).
const sg_shader_desc* mix_pass_program_shader_desc();

// Point grid: one point per vertex at its pixel position; uniform block 0 `grid_params`
// {vec2 target_size; vec2 pad; vec4 color} (32 bytes, both stages).
const sg_shader_desc* point_grid_program_shader_desc();

} // namespace shaders
