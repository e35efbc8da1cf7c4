// Luminance weights (Kr, Kg, Kb) of the primaries the framework deals with.
// Constant-initialised, so static initialisers of other modules may read them before `main`;
// read-only, any thread.
#pragma once

#include <glm/vec3.hpp>

namespace orvo::color::color_utils {

inline constexpr glm::vec3 rec709_coeff{0.212639019f, 0.715168595f, 0.0721923113f};
inline constexpr glm::vec3 rec2020_coeff{0.26270023f, 0.677998006f, 0.0593017079f};
inline constexpr glm::vec3 p3_dci_coeff{0.209491685f, 0.721595228f, 0.06891305f};
inline constexpr glm::vec3 p3_d65_coeff{0.228974581f, 0.691738546f, 0.0792869031f};
inline constexpr glm::vec3 p3_d60_coeff{0.237623334f, 0.689170659f, 0.0732060149f};

} // namespace orvo::color::color_utils
