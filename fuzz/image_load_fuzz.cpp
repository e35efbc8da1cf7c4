// Memory input through the built-in readers, chosen by signature; and the header checks and the
// image-library format test that load(path) runs on a file's first bytes.
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "orvo/image/image.h"
#include "orvo/image/image_library_probe.h"
#include "orvo/image/picture_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max())
        return 0;
    const std::span<const std::uint8_t> all(data, size);
    const orvo::image::memory_source source(all);
    using orvo::image::header_kind;
    for (const header_kind kind : {header_kind::bmp, header_kind::png, header_kind::jpeg, header_kind::tiff,
                                   header_kind::exr, header_kind::pnm, header_kind::psd})
        orvo::image::check_picture_header(kind, source);
    const std::size_t tail = std::min<std::size_t>(size, 18);
    orvo::image::image_library_format(
        {all.first(std::min(size, orvo::image::k_probe_head_bytes)), all.last(tail), size, "fuzz"});

    std::vector<std::uint8_t> bytes(data, data + size);
    orvo::image::image img;
    if (img.load(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0))
        orvo::fuzz::touch_last_sample(img);
    return 0;
}
