// Memory input through the built-in readers, chosen by signature.
#include <cstdint>
#include <limits>
#include <vector>

#include "orvo/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max())
        return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    orvo::image::image img;
    if (img.load(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0) && img.get_pixels()) {
        // Touch the last sample the record describes.
        const std::uint64_t sample = img.bits_per_channel / 8;
        const std::uint64_t bytes_total = std::uint64_t(img.width) * img.height * img.channels * sample;
        if (bytes_total)
            static_cast<void>(*static_cast<volatile std::uint8_t*>(img.get_pixels() + bytes_total - 1));
    }
    return 0;
}
