// Memory input through the built-in readers, chosen by signature.
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "orvo/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max())
        return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    orvo::image::image img;
    if (img.load(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0))
        orvo::fuzz::touch_last_sample(img);
    return 0;
}
