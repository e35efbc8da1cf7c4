// Description of a LUT resource: the `.cube` file to load (or none, for an identity table), how to
// load it and the texture to make of it. A plain value type; no thread rule.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "orvo/system/handles.h"

namespace orvo::system {

struct lut_desc {
    enum type : int { unknown = 0, lut_1d = 1, lut_3d = 2 };

    std::string path;                   // empty: an identity 3D table of `size` points
    std::string name;                   // carried along, not read here
    bool use_cache = true;              // the cache file of 3D tables
    bool async = false;                 // load on a task-manager worker
    std::function<void(lut)> on_loaded; // after an asynchronous load
    bool create_texture = false;        // make the table's texture after loading
    bool nearest_filter = true;         // nearest sampling, else linear
    std::size_t size = 0;               // points per side; set by loading
    enum type type = lut_3d;            // expected kind (unknown: any); set to the file's kind
    bool half_float = false;            // rgba16_float texture instead of rgba32_float
};

// Floats of a table of N points: N x channels x (N^2 for 3D).
constexpr std::size_t lut_get_fieds_num(std::size_t N, enum lut_desc::type type, int channels) {
    return N * static_cast<std::size_t>(channels) * (type == lut_desc::lut_3d ? N * N : 1);
}

} // namespace orvo::system
