// The raw-frame reader. It interprets no byte of its input, only the length: each input is tried
// as given, and a frame of exactly the accepted length (too costly per input) once at start-up.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "orvo/image/image.h"

namespace {

bool read(const std::uint8_t* data, std::uint32_t size) {
    orvo::image::image img;
    orvo::image::ByteReader reader(data, size);
    try {
        if (!img.load_yuv(reader))
            return false;
        orvo::fuzz::touch_last_sample(img);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::vector<std::uint8_t> frame(orvo::image::k_yuv_bytes, 0x80);
    if (!read(frame.data(), orvo::image::k_yuv_bytes) || read(frame.data(), orvo::image::k_yuv_bytes - 1))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size <= std::numeric_limits<std::uint32_t>::max())
        read(data, static_cast<std::uint32_t>(size));
    return 0;
}
