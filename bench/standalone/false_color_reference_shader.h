// The reference fragment text of the false-colour pass benchmark (see the source file).
#pragma once

namespace bench_reference {

extern const char* const false_color_fs_reference_glsl450;

} // namespace bench_reference
