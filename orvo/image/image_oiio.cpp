// The image-library step of load(path): any format the library reads, delivered as four channels
// of 8-bit, 16-bit or float samples.
#include "orvo/image/image.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <OpenImageIO/imageio.h>

#include "orvo/core/logger.h"
#include "orvo/image/exr_stream.h"
#include "orvo/image/rgba_widen.h"

namespace orvo::image {

namespace {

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
bool gif_screen_fits(const std::string& path, image& img) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[10] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, "GIF8", 4) != 0)
        return true;
    const std::uint64_t w = header[6] | (header[7] << 8);
    const std::uint64_t h = header[8] | (header[9] << 8);
    if (w * h <= k_max_decoded_pixels)
        return true;
    img.note_size_refusal(w, h);
    core::log()->error("load_oiio: image size outside the pixel budget: {}x{} ({})", w, h, path);
    return false;
}

// The library's WebP reader decodes the whole picture while opening the file, at the size its header
// states: the canvas is checked against the pixel budget first. Lossy (VP8), lossless (VP8L) and
// extended (VP8X) headers each give it in their own way.
bool webp_canvas_fits(const std::string& path, image& img) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[30] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h) || std::memcmp(h, "RIFF", 4) != 0 ||
        std::memcmp(h + 8, "WEBP", 4) != 0)
        return true;
    const auto le = [&](int at, int bytes) {
        std::uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i)
            v = (v << 8) | h[at + i];
        return v;
    };
    std::uint64_t w = 0, ht = 0;
    if (std::memcmp(h + 12, "VP8 ", 4) == 0) {
        w = le(26, 2) & 0x3fff;
        ht = le(28, 2) & 0x3fff;
    } else if (std::memcmp(h + 12, "VP8L", 4) == 0) {
        const std::uint64_t bits = le(21, 4);
        w = (bits & 0x3fff) + 1;
        ht = ((bits >> 14) & 0x3fff) + 1;
    } else if (std::memcmp(h + 12, "VP8X", 4) == 0) {
        w = le(24, 3) + 1;
        ht = le(27, 3) + 1;
    } else {
        return true;
    }
    if (w * ht <= k_max_decoded_pixels)
        return true;
    img.note_size_refusal(w, ht);
    core::log()->error("load_oiio: image size outside the pixel budget: {}x{} ({})", w, ht, path);
    return false;
}

// How samples of a file's type arrive: float for half, float and double samples, 16 bits for
// integers wider than 8 bits, bytes otherwise. `stored` tells whether the widening takes the stored
// samples (`in`) as they are.
struct sample_kind {
    sample_type out;
    sample_type in;
    bool stored;
    std::uint8_t bits;
};

sample_kind kind_of(OIIO::TypeDesc t) {
    using B = OIIO::TypeDesc::BASETYPE;
    switch (t.basetype) {
    case B::HALF: return {sample_type::f32, sample_type::f16, true, 32};
    case B::FLOAT: return {sample_type::f32, sample_type::f32, true, 32};
    case B::DOUBLE: return {sample_type::f32, sample_type::f32, false, 32};
    case B::UINT16: return {sample_type::u16, sample_type::u16, true, 16};
    case B::INT16: case B::UINT32: case B::INT32: case B::UINT64: case B::INT64:
        return {sample_type::u16, sample_type::u16, false, 16};
    case B::UINT8: return {sample_type::u8, sample_type::u8, true, 8};
    default: return {sample_type::u8, sample_type::u8, false, 8};
    }
}

OIIO::TypeDesc type_of(sample_type t) {
    return t == sample_type::f32 ? OIIO::TypeDesc::FLOAT
                                 : (t == sample_type::u16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
}

} // namespace

bool image::load_oiio(const std::string& path) { return load_oiio(path, std::string()); }

bool image::load_oiio(const std::string& path, const std::string& format_name) try {
    if (!exr_header_fits_file(path)) {
        core::log()->error("load_oiio: damaged OpenEXR header ({})", path);
        return false;
    }
    if (!gif_screen_fits(path, *this) || !webp_canvas_fits(path, *this))
        return false;
    std::unique_ptr<OIIO::ImageInput> input;
    if (format_name.empty()) {
        input = OIIO::ImageInput::open(path);
    } else if ((input = OIIO::ImageInput::create(format_name))) {
        OIIO::ImageSpec opened;
        if (!input->open(path, opened)) {
            core::log()->error("load_oiio: failed to open {}: {}", path, input->geterror(true));
            return false;
        }
    }
    if (!input) {
        core::log()->error("load_oiio: failed to open {}: {}", path, OIIO::geterror(true));
        return false;
    }
    const OIIO::ImageSpec& spec = input->spec();
    if (spec.width > 65535 || spec.height > 65535) {
        note_size_refusal(std::uint64_t(std::max(spec.width, 1)), std::uint64_t(std::max(spec.height, 1)));
        core::log()->error("load_oiio: image dimensions too large: {}x{}", spec.width, spec.height);
        input->close();
        return false;
    }
    if (spec.width <= 0 || spec.height <= 0 ||
        std::uint64_t(spec.width) * std::uint64_t(spec.height) > k_max_decoded_pixels) {
        if (spec.width > 0 && spec.height > 0)
            note_size_refusal(std::uint64_t(spec.width), std::uint64_t(spec.height));
        core::log()->error("load_oiio: image size outside the pixel budget: {}x{} ({})", spec.width, spec.height,
                           path);
        input->close();
        return false;
    }
    // The library decodes every channel of a line: a header with many channels must fit the budget
    // as four samples per pixel do.
    if (std::uint64_t(spec.width) * std::uint64_t(spec.height) * std::uint64_t(std::max(spec.nchannels, 1)) >
        k_max_decoded_pixels * 4) {
        core::log()->error("load_oiio: {} channels of {}x{} outside the pixel budget ({})", spec.nchannels,
                           spec.width, spec.height, path);
        input->close();
        return false;
    }
    width = static_cast<std::uint16_t>(spec.width);
    height = static_cast<std::uint16_t>(spec.height);

    const sample_kind kind = kind_of(spec.format);
    bits_per_channel = kind.bits;
    const int n = spec.nchannels < 1 ? 1 : spec.nchannels;
    const int read_channels = std::min(n, 4);
    const std::uint64_t count = std::uint64_t(width) * height;

    // The samples are decoded straight into the pixels: into their tail, and widened to four
    // channels from there in place. Scanline files of one sample type that the widening takes as
    // stored (8 and 16 bits, half and float) are read as stored, past the library's own conversion
    // buffer; every other file is converted to the output type by the library.
    std::uint8_t* out = allocate_pixels(count * 4 * sample_bytes(kind.out));
    const bool native = kind.stored && spec.channelformats.empty();
    const sample_type in = native ? kind.in : kind.out;
    std::uint8_t* source = out + widen_source_offset(count, read_channels, in, kind.out);
    bool read = false;
    if (native && spec.tile_width <= 0)
        read = input->read_native_scanlines(0, 0, spec.y, spec.y + spec.height, spec.z, 0, read_channels, source);
    else
        read = input->read_image(0, 0, 0, read_channels, native ? spec.format : type_of(kind.out), source);
    if (!read) {
        core::log()->error("load_oiio: failed to read image data: {}", input->geterror(true));
        input->close();
        return false;
    }
    channels = 4;
    widen_to_rgba(out, count, read_channels, in, kind.out);
    // A truncated file may read "successfully", its missing part filled in by the library: say so.
    if (input->has_error()) {
        incomplete = true;
        std::string detail = input->geterror(true);
        detail = detail.substr(0, detail.find('\n')); // the first of the library's lines
        core::log()->warn("load_oiio: {} is incomplete; the picture shows only what could be decoded ({})", path,
                          detail);
    }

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
