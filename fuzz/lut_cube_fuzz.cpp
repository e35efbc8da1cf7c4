// `.cube` texts through every reader: the colour module's line reader, size probe and block reader,
// then the lookups of a table that loaded, and the render system's size probe and its 3D and 1D
// readers. Every reader checks a size against what the file can hold before it allocates, so any
// size line stays cheap; a failed load must leave no table. Seeds: fuzz/seeds/lut_cube.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "orvo/color/lut.h"
#include "orvo/system/lut_files.h"

namespace {

void check_table(orvo::color::lut& l, bool loaded) {
    if (!loaded) {
        if (l.size != 0 || !l.values.empty())
            std::abort(); // a failed load left a table behind
        return;
    }
    if (l.size == 0 || l.size > orvo::color::lut::max_size || l.values.size() < l.size * l.size * l.size * 3)
        std::abort();
    std::uint8_t r, g, b;
    for (const int v : {0, 1, 127, 250, 255}) {
        const auto c = static_cast<std::uint8_t>(v);
        l.get_mapping_8_q(c, c, 255 - c, r, g, b);
        l.get_mapping_8(c, 255 - c, c, r, g, b);
        l.get_mapping_8_3d(255 - c, c, c, r, g, b);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvo::fuzz::scratch_dir dir;
    const std::string path = dir.write("in.cube", data, size);

    orvo::color::lut slow;
    check_table(slow, slow.load_slow(path, false));
    orvo::color::lut mapped;
    check_table(mapped, mapped.load_mmap(path, false));
    orvo::color::lut probe;
    std::size_t count = 0;
    if (probe.load_size_slow(path, count, false) && count != probe.size * probe.size * probe.size * 3)
        std::abort();

    std::size_t n = 0;
    enum orvo::system::lut_desc::type type = orvo::system::lut_desc::unknown;
    if (orvo::system::load_lut_size_slow(path.c_str(), n, type, 4, false)) {
        std::vector<float> out(orvo::system::lut_get_fieds_num(n, type, 4));
        if (type == orvo::system::lut_desc::lut_3d)
            orvo::system::load_lut_slow_3d(path.c_str(), false, n, 4, out.data());
        else
            orvo::system::load_lut_slow_1d(path.c_str(), n, 4, out.data());
    }
    return 0;
}
