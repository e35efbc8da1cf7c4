/*
 * Both builders pack the mapping into 32-bit entries, then walk the colour grid with red changing
 * fastest and blue slowest. Each grid colour becomes a table index, and the row gets that entry's
 * colour, or the input colour where the entry counts as transparent. The whole text is built in
 * memory, and refused input yields an empty string. write_lut_file takes that emptiness as the
 * refusal, so a builder's result can be passed straight on.
 */
#include "standalone/lut_export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "orvo/core/logger.h"
#include "orvo/core/string_utils.h"
#include "standalone/mapping_index.h"

namespace hyc {
namespace {

constexpr const char* k_cube_title = "TITLE \"Halcyra Generated LUT (halcyra standalone)\"";

// Reads four floats per entry without checking the span, so callers test its length first. The
// loops below rely on red in the top byte and alpha in the lowest.
std::array<std::uint32_t, mapping_entries> pack(std::span<const float> mapping) {
    std::array<std::uint32_t, mapping_entries> packed{};
    for (int i = 0; i < mapping_entries; ++i)
        packed[static_cast<std::size_t>(i)] = pack_mapping_entry(mapping.data() + 4 * i);
    return packed;
}

// Four decimals in fixed notation, independent of the locale.
void append_fixed4(std::string& out, float value) {
    // Ample for the 0..1 values written here, such as 128 / 255 as "0.5020"; a number around 1e30
    // would not fit.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
    out.append(buf, r.ptr);
}

void append_uint(std::string& out, unsigned value) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

} // namespace

int lut_voxel_index(float r, float g, float b, std::int32_t mode) { return mapping_index(mode, r, g, b); }

std::string lut_cube_text(std::span<const float> mapping, std::int32_t mode, int size) {
    // The lower limit also protects the division by size - 1 further down, which would be zero for
    // a single grid point.
    if (size < lut_min_size || size > lut_max_size || mapping.size() < static_cast<std::size_t>(mapping_floats))
        return {};
    const auto packed = pack(mapping);
    constexpr float k = 1.0f / 255.0f;
    std::string out;
    const auto n = static_cast<std::size_t>(size);
    // A row takes 21 bytes: three six-character numbers, two spaces and a newline. Size 33 has
    // 35,937 rows, so about 755 kB is reserved at once instead of growing repeatedly.
    out.reserve(64 + n * n * n * 21);
    out += "\n";
    out += k_cube_title;
    out += "\n\nLUT_3D_SIZE ";
    append_uint(out, static_cast<unsigned>(size));
    out += "\n\n";
    // Every value written is either a channel byte / 255 or a grid input k / (size - 1): format each
    // once and copy the texts per voxel.
    std::vector<std::string> byte_text(256), grid_text(n);
    for (unsigned v = 0; v < 256; ++v) {
        byte_text[v].clear();
        append_fixed4(byte_text[v], static_cast<float>(v) * k);
    }
    // Dividing by size - 1 puts the last grid point exactly on 1; for size 33, point 16 is 0.5.
    const float step = static_cast<float>(size - 1);
    std::vector<float> grid(n);
    for (std::size_t i = 0; i < n; ++i) {
        grid[i] = static_cast<float>(i) / step;
        append_fixed4(grid_text[i], grid[i]);
    }
    for (std::size_t bi = 0; bi < n; ++bi) {
        for (std::size_t gi = 0; gi < n; ++gi) {
            for (std::size_t ri = 0; ri < n; ++ri) {
                // The lookup uses the unrounded grid values; the four-decimal texts serve only as
                // output.
                const std::uint32_t e =
                    packed[static_cast<std::size_t>(lut_voxel_index(grid[ri], grid[gi], grid[bi], mode))];
                // Any non-zero alpha writes the entry's full colour, as no blending takes place.
                // Zero alpha writes the input back, so the picture passes through unchanged there.
                if ((e & 255u) != 0) {
                    out += byte_text[e >> 24];
                    out += ' ';
                    out += byte_text[(e >> 16) & 255u];
                    out += ' ';
                    out += byte_text[(e >> 8) & 255u];
                } else {
                    out += grid_text[ri];
                    out += ' ';
                    out += grid_text[gi];
                    out += ' ';
                    out += grid_text[bi];
                }
                out += '\n';
            }
        }
    }
    return out;
}

std::string lut_vlt_text(std::span<const float> mapping, std::int32_t mode) {
    if (mapping.size() < static_cast<std::size_t>(mapping_floats))
        return {};
    const auto packed = pack(mapping);
    // Output levels of the 17 grid steps: 0, 255, 511 and so on up to 4095. Step 0 keeps its zero
    // from the initialiser, since the formula would wrap below zero.
    std::array<unsigned, vlt_grid_size> level{};
    for (unsigned i = 1; i < vlt_grid_size; ++i)
        level[i] = 256u * i - 1u;
    // Snaps a byte to one of the 17 levels: 128 / 15 is 8, giving 2047. 255 / 15 is 17, one past
    // the end, so the index is capped at 16, giving 4095.
    const auto level_of_byte = [&](std::uint32_t byte) { return level[std::min<std::uint32_t>(byte / 15u, 16u)]; };

    std::string out = "# panasonic vlt file version 1.0\n# source vlt file \"\"\nLUT_3D_SIZE ";
    append_uint(out, vlt_grid_size);
    out += "\n\n";
    for (int bi = 0; bi < vlt_grid_size; ++bi) {
        for (int gi = 0; gi < vlt_grid_size; ++gi) {
            for (int ri = 0; ri < vlt_grid_size; ++ri) {
                const float r = static_cast<float>(ri) / 16.0f;
                const float g = static_cast<float>(gi) / 16.0f;
                const float b = static_cast<float>(bi) / 16.0f;
                const std::uint32_t e = packed[static_cast<std::size_t>(lut_voxel_index(r, g, b, mode))];
                // Starts as the identity, each input step at its own level, and is replaced only
                // where the mapping has colour.
                unsigned lv[3] = {level[static_cast<std::size_t>(ri)], level[static_cast<std::size_t>(gi)],
                                  level[static_cast<std::size_t>(bi)]};
                // Alpha 0 to 14 would snap to the lowest level and counts as transparent. An entry
                // with alpha 10 therefore keeps the input here, while the .cube text writes its
                // colour.
                if ((e & 255u) >= 15u) {
                    lv[0] = level_of_byte(e >> 24);
                    lv[1] = level_of_byte((e >> 16) & 255u);
                    lv[2] = level_of_byte((e >> 8) & 255u);
                }
                append_uint(out, lv[0]);
                out += ' ';
                append_uint(out, lv[1]);
                out += ' ';
                append_uint(out, lv[2]);
                out += '\n';
            }
        }
    }
    return out;
}

bool write_lut_file(const std::string& text, const std::string& path) {
    // Stops before the path is touched, so a refused export cannot replace an earlier file with an
    // empty one.
    if (text.empty()) {
        orvo::core::log()->error("false_color::save_lut: LUT size outside {}..{} refused ({})", lut_min_size,
                                 lut_max_size, path);
        return false;
    }
    if (!orvo::core::string_utils::save_file(text, path)) {
        orvo::core::log()->error("false_color::save_lut: could not write {}", path);
        return false;
    }
    return true;
}

} // namespace hyc
