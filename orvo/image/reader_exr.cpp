// OpenEXR reader: the data window as half-float RGBA, delivered as floats in the order B, G, R, A.
#include "orvo/image/image.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfThreading.h>

#include "orvo/core/logger.h"
#include "orvo/image/exr_stream.h"

namespace orvo::image {

bool my_exr_stream::read(char c[], int n) {
    if (n < 0)
        ByteReader::throw_past_end();
    const std::uint8_t* src = reader_.require(std::uint64_t(n));
    std::memcpy(c, src, std::size_t(n));
    reader_.pos += std::uint32_t(n);
    return true;
}

void my_exr_stream::seekg(std::uint64_t p) {
    constexpr std::uint64_t cap = std::numeric_limits<std::uint32_t>::max();
    reader_.pos = static_cast<std::uint32_t>(p >= cap ? cap : p);
}

bool image::load_exr(ByteReader& r) {
    try {
        my_exr_stream stream(r);
        Imf::RgbaInputFile file(stream, Imf::globalThreadCount());
        const Imath::Box2i window = file.dataWindow();
        const std::int64_t w = std::int64_t(window.max.x) - window.min.x + 1;
        const std::int64_t h = std::int64_t(window.max.y) - window.min.y + 1;
        if (w < 1 || h < 1 || w > 65535 || h > 65535 || std::uint64_t(w * h) > k_max_decoded_pixels) {
            core::log()->error("load_exr: data window outside the limits ({}x{})", w, h);
            return false;
        }
        const std::uint64_t count = std::uint64_t(w * h);
        std::unique_ptr<Imf::Rgba[]> halves(new Imf::Rgba[count]);
        // The library addresses pixel (x, y) as base + x + y * width; the base lies outside the
        // buffer for a window that does not start at (0, 0), so it is formed in integer arithmetic.
        const std::uint64_t origin = std::uint64_t(std::int64_t(window.min.x) + std::int64_t(window.min.y) * w);
        auto* base = reinterpret_cast<Imf::Rgba*>(reinterpret_cast<std::uintptr_t>(halves.get()) -
                                                  origin * sizeof(Imf::Rgba));
        file.setFrameBuffer(base, 1, std::size_t(w));
        file.readPixels(window.min.y, window.max.y);

        channels = 4;
        width = static_cast<std::uint16_t>(w);
        height = static_cast<std::uint16_t>(h);
        auto* out = reinterpret_cast<float*>(allocate_pixels(count * 4 * sizeof(float)));
        for (std::uint64_t i = 0; i < count; ++i) {
            const Imf::Rgba& px = halves[i];
            out[i * 4 + 0] = float(px.b);
            out[i * 4 + 1] = float(px.g);
            out[i * 4 + 2] = float(px.r);
            out[i * 4 + 3] = float(px.a);
        }
        format = ImageFileFormat::exr;
        bits_per_channel = 32;
        return true;
    } catch (const std::exception& e) {
        core::log()->error("load_exr: error: {}", e.what());
    }
    return false;
}

} // namespace orvo::image
