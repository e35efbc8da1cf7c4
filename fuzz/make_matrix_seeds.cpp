// Writes TIFF seeds from the layout matrix of the image tests (tests/image/tiff_matrix.h): CMYK
// strips of odd depths, with and without an extra sample, and grey with white at 0 of the depths
// past 8 bits and of 8 bits with an extra sample, deflate strips and tiles among them.
// Usage: fuzz_make_matrix_seeds <folder>
#include <cstdio>
#include <string>

#include <tiffio.h>

#include "tests/image/tiff_matrix.h"

int main(int argc, char** argv) {
    using namespace orvo::image::test;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    struct seed {
        matrix_layout layout;
        matrix_blocks blocks;
    };
    const matrix_blocks deflate_strips{false, false, COMPRESSION_ADOBE_DEFLATE};
    const matrix_blocks plain_strips{false, false, COMPRESSION_NONE};
    const matrix_blocks deflate_tiles{false, true, COMPRESSION_ADOBE_DEFLATE};
    const seed seeds[] = {
        {{tiff_colour::cmyk, 1, tiff_number::uint, tiff_extra::none}, plain_strips},
        {{tiff_colour::cmyk, 2, tiff_number::uint, tiff_extra::none}, deflate_strips},
        {{tiff_colour::cmyk, 4, tiff_number::uint, tiff_extra::none}, plain_strips},
        {{tiff_colour::cmyk, 6, tiff_number::uint, tiff_extra::none}, deflate_strips},
        {{tiff_colour::cmyk, 10, tiff_number::uint, tiff_extra::none}, deflate_strips},
        {{tiff_colour::cmyk, 12, tiff_number::uint, tiff_extra::associated}, deflate_strips},
        {{tiff_colour::cmyk, 14, tiff_number::uint, tiff_extra::none}, deflate_tiles},
        {{tiff_colour::cmyk, 4, tiff_number::uint, tiff_extra::unassociated}, deflate_strips},
        {{tiff_colour::min_is_white, 8, tiff_number::uint, tiff_extra::associated}, deflate_strips},
        {{tiff_colour::min_is_white, 4, tiff_number::uint, tiff_extra::unassociated}, plain_strips},
        {{tiff_colour::min_is_white, 10, tiff_number::uint, tiff_extra::none}, deflate_strips},
        {{tiff_colour::min_is_white, 16, tiff_number::uint, tiff_extra::none}, deflate_tiles},
        {{tiff_colour::min_is_white, 24, tiff_number::uint, tiff_extra::none}, deflate_strips},
        {{tiff_colour::min_is_white, 32, tiff_number::sint, tiff_extra::none}, plain_strips},
    };
    int failed = 0;
    for (const seed& s : seeds) {
        const std::string name = out + "/matrix_" + matrix_file_name(s.layout, s.blocks);
        if (const std::string refusal = write_matrix_tiff(name, s.layout, s.blocks); !refusal.empty()) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), refusal.c_str());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
