// The image-library step of load(path): any format the library reads, delivered as four channels
// of 8-bit or float samples.
#include "orvo/image/image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <fstream>

#include <OpenImageIO/imageio.h>

#include "orvo/core/logger.h"
#include "orvo/image/exr_stream.h"

namespace orvo::image {

namespace {

// Expands n-channel samples to four: more than four keep the first four, two give (c0, c1, c0, opaque),
// one gives (v, v, v, opaque).
template <typename T>
void expand_to_rgba(const T* src, T* dst, std::uint64_t count, int n, T opaque) {
    for (std::uint64_t i = 0; i < count; ++i, src += n, dst += 4) {
        if (n >= 4) {
            std::memcpy(dst, src, 4 * sizeof(T));
        } else if (n == 3) {
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = opaque;
        } else if (n == 2) {
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[0], dst[3] = opaque;
        } else {
            dst[0] = dst[1] = dst[2] = src[0], dst[3] = opaque;
        }
    }
}

// An OpenEXR file goes to the library only when its header holds together (see exr_header_valid).
bool exr_header_fits_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    if (!in.read(magic, 4) || std::memcmp(magic, "\x76\x2f\x31\x01", 4) != 0)
        return true;
    return exr_header_valid(path);
}

// The library's GIF reader allocates and fills a canvas of the logical screen's size while it opens
// the file: a GIF goes to it only when that size fits the pixel budget. Other files pass.
bool gif_screen_fits(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[10] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, "GIF8", 4) != 0)
        return true;
    const std::uint64_t w = header[6] | (header[7] << 8);
    const std::uint64_t h = header[8] | (header[9] << 8);
    if (w * h <= k_max_decoded_pixels)
        return true;
    core::log()->error("load_oiio: image size outside the pixel budget: {}x{} ({})", w, h, path);
    return false;
}

} // namespace

bool image::load_oiio(const std::string& path) try {
    if (!exr_header_fits_file(path)) {
        core::log()->error("load_oiio: damaged OpenEXR header ({})", path);
        return false;
    }
    if (!gif_screen_fits(path))
        return false;
    auto input = OIIO::ImageInput::open(path);
    if (!input) {
        core::log()->error("load_oiio: failed to open {}: {}", path, OIIO::geterror(true));
        return false;
    }
    const OIIO::ImageSpec& spec = input->spec();
    if (spec.width > 65535 || spec.height > 65535) {
        core::log()->error("load_oiio: image dimensions too large: {}x{}", spec.width, spec.height);
        input->close();
        return false;
    }
    if (spec.width <= 0 || spec.height <= 0 ||
        std::uint64_t(spec.width) * std::uint64_t(spec.height) > k_max_decoded_pixels) {
        core::log()->error("load_oiio: image size outside the pixel budget: {}x{} ({})", spec.width, spec.height,
                           path);
        input->close();
        return false;
    }
    // The read buffer holds every channel: a header with many channels must fit the budget as four
    // samples per pixel do.
    if (std::uint64_t(spec.width) * std::uint64_t(spec.height) * std::uint64_t(std::max(spec.nchannels, 1)) >
        k_max_decoded_pixels * 4) {
        core::log()->error("load_oiio: {} channels of {}x{} outside the pixel budget ({})", spec.nchannels,
                           spec.width, spec.height, path);
        input->close();
        return false;
    }
    width = static_cast<std::uint16_t>(spec.width);
    height = static_cast<std::uint16_t>(spec.height);

    const bool is_float = spec.format == OIIO::TypeDesc::FLOAT || spec.format == OIIO::TypeDesc::HALF;
    bits_per_channel = is_float ? 32 : 8;
    const int n = spec.nchannels < 1 ? 1 : spec.nchannels;
    const std::uint64_t count = std::uint64_t(width) * height;
    const std::size_t sample = is_float ? 4 : 1;

    const OIIO::TypeDesc wanted = is_float ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT8;
    std::vector<std::uint8_t> buffer(count * n * sample);
    // The library reads scanline files through a 64 MiB buffer of its own, whatever the picture's
    // size: pictures of one sample type that are stored in scanlines are read as stored, straight
    // into a buffer of their size, and converted here with the library's own conversion.
    const bool native_read = spec.tile_width <= 0 && spec.channelformats.empty() &&
                             count * std::uint64_t(n) <= std::uint64_t(std::numeric_limits<int>::max());
    bool read = false;
    if (native_read) {
        std::vector<std::uint8_t> stored;
        if (spec.format != wanted)
            stored.resize(count * n * spec.format.size());
        void* target = spec.format == wanted ? static_cast<void*>(buffer.data()) : stored.data();
        read = input->read_native_scanlines(0, 0, spec.y, spec.y + spec.height, spec.z, 0, n, target) &&
               (spec.format == wanted ||
                OIIO::convert_pixel_values(spec.format, stored.data(), wanted, buffer.data(), int(count * n)));
    } else {
        read = input->read_image(0, 0, 0, n, wanted, buffer.data());
    }
    if (!read) {
        core::log()->error("load_oiio: failed to read image data: {}", input->geterror(true));
        input->close();
        return false;
    }

    channels = 4;
    std::uint8_t* out = allocate_pixels(count * 4 * sample);
    if (is_float)
        expand_to_rgba(reinterpret_cast<const float*>(buffer.data()), reinterpret_cast<float*>(out), count, n, 1.0f);
    else if (n == 3)
        convert<unsigned char, unsigned char>(width, height, buffer.data(), 3, out, 4, false, false);
    else
        expand_to_rgba<std::uint8_t>(buffer.data(), out, count, n, 255);

    if (const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile", OIIO::TypeDesc::UNKNOWN, false);
        icc && icc->type().basetype == OIIO::TypeDesc::UINT8) {
        const auto* bytes = static_cast<const std::uint8_t*>(icc->data());
        icc_bytes.assign(bytes, bytes + icc->type().size() * icc->nvalues());
        icc_name = "Embedded ICC Profile";
    }

    input->close();
    format = ImageFileFormat::oiio;
    core::log()->info("load_oiio: loaded {} ({}x{}, {} channels, {} bit)", path, width, height, spec.nchannels,
                      bits_per_channel);
    return true;
} catch (const std::exception& e) {
    core::log()->error("load_oiio: exception loading {}: {}", path, e.what());
    return false;
}

} // namespace orvo::image
