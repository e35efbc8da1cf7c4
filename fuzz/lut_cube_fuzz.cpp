// `.cube` texts through every reader: the colour module's line reader, size probe and memory-mapped
// reader, then the lookups of a table that loaded, and the render system's size probe and its 3D
// and 1D readers. Tables stay at 64 points per side or fewer, so each input stays cheap.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "orvo/color/lut.h"
#include "orvo/system/lut_files.h"

namespace {

void check_table(orvo::color::lut& l, bool loaded) {
    if (!loaded)
        return;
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

// Whether some size line may ask for more than 64 points per side (up to 256 is valid, and such a
// table costs hundreds of megabytes per run): the digits after any "LUT_3D_SIZE" on its line.
bool asks_for_a_large_table(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = text.find("LUT_3D_SIZE"); at != std::string_view::npos;
         at = text.find("LUT_3D_SIZE", at + 1)) {
        std::size_t i = at + 11;
        while (i < text.size() && text[i] != '\n' && (text[i] < '0' || text[i] > '9'))
            ++i;
        std::uint64_t n = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n <= 256; ++i)
            n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (n > 64 && n <= 256)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvo::fuzz::scratch_dir dir;
    const std::string path = dir.write("in.cube", data, size);

    if (asks_for_a_large_table(data, size))
        return 0;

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
    if (orvo::system::load_lut_size_slow(path.c_str(), n, type, 4, false) && n <= 64) {
        std::vector<float> out(orvo::system::lut_get_fieds_num(n, type, 4));
        if (type == orvo::system::lut_desc::lut_3d)
            orvo::system::load_lut_slow_3d(path.c_str(), false, n, 4, out.data());
        else
            orvo::system::load_lut_slow_1d(path.c_str(), n, 4, out.data());
    }
    return 0;
}
