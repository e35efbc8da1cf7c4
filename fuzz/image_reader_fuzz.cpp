// One built-in reader on memory input, without the signature test; ORVO_FUZZ_READER names the
// member (load_bmp, load_tga, ...). Catches what the `load` entry points catch.
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "orvo/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max())
        return 0;
    orvo::image::image img;
    orvo::image::ByteReader reader(data, static_cast<std::uint32_t>(size));
    try {
        if (img.ORVO_FUZZ_READER(reader))
            orvo::fuzz::touch_last_sample(img);
    } catch (const std::exception&) {
        // Data ending early: the readers' documented way out.
    }
    return 0;
}
