// Single-precision conversions between light and signal: PQ (ST 2084), HLG (BT.2100, scene and
// display referred), BT.1886, sRGB and Rec.709. Pure functions: any thread, no allocation, never
// throw; they read only constants, so static initialisers may call them before `main`.
#pragma once

#include <glm/vec3.hpp>

namespace orvo::color::transfer_functions {

// Absolute luminance in nits (10000 = signal 1.0) to the PQ signal; 0 nits gives c1^m2, NaN gives 0.
float linear_nits_to_pq(float nits);
// PQ signal to nits, 0..10000; never negative (a signal above the curve's pole gives 0).
float pq_to_linear_nits(float signal);

// HLG OETF and its inverse on scene light 0..1.
float hlg_scene_linear_to_signal(float scene);
float hlg_signal_to_scene_linear(float signal);

// Display light (1000-nit nominal peak) to HLG signal through the inverse OOTF with `gamma`.
float display_linear_nits_to_hlg_signal(float nits, float gamma);
glm::vec3 display_linear_nits_to_hlg_signal(const glm::vec3& nits, float gamma);
// HLG signal to display light through the OOTF with `gamma`; the scalar form is the first
// component of the vector form applied to a grey.
float hlg_signal_to_display_linear_nits(float signal, float gamma);
glm::vec3 hlg_signal_to_display_linear_nits(const glm::vec3& signal, float gamma);
// Inverse OETF scaled to `peak` nits (at least 1), no OOTF.
float hlg_signal_to_display_linear_nits_target_peak(float signal, float peak);
glm::vec3 hlg_signal_to_display_linear_nits_target_peak(const glm::vec3& signal, float peak);

float bt1886_signal_to_display_linear_nits(float signal, float gamma, float white_nits, float black_nits);
float display_linear_nits_to_bt1886_signal(float nits, float gamma, float white_nits, float black_nits);

// Piecewise curves; negative input takes the linear segment. Vector forms work per component.
float srgb_to_linear(float x);
float linear_to_srgb(float x);
float rec709_to_linear(float x);
float linear_to_rec709(float x);
glm::vec3 srgb_to_linear(const glm::vec3& x);
glm::vec3 linear_to_srgb(const glm::vec3& x);
glm::vec3 rec709_to_linear(const glm::vec3& x);
glm::vec3 linear_to_rec709(const glm::vec3& x);

} // namespace orvo::color::transfer_functions
