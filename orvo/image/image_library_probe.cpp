#include "orvo/image/image_library_probe.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>

namespace orvo::image {
namespace {

struct magic {
    std::size_t offset;
    std::string_view bytes;
};

using namespace std::string_view_literals;

// Signatures of the library's picture and movie formats. Two-byte ones ("BM", "II", "MM", FF D8)
// match what the built-in readers accept too.
constexpr magic k_magics[] = {
    {0, "\xFF\xD8"sv},                  // JPEG
    {0, "\x89PNG"sv},                   // PNG
    {0, "II"sv},                        // TIFF, BigTIFF and the camera formats built on them
    {0, "MM"sv},
    {0, "BM"sv},                        // BMP and the OS/2 variants
    {0, "BA"sv},
    {0, "CI"sv},
    {0, "CP"sv},
    {0, "IC"sv},
    {0, "PT"sv},
    {0, "\x76\x2F\x31\x01"sv},          // OpenEXR
    {0, "GIF8"sv},
    {0, "#?"sv},                        // Radiance HDR
    {0, "8BPS"sv},                      // Photoshop
    {0, "SDPX"sv},                      // DPX, both byte orders
    {0, "XPDS"sv},
    {0, "\x80\x2A\x5F\xD7"sv},          // Cineon, both byte orders
    {0, "\xD7\x5F\x2A\x80"sv},
    {0, "DDS "sv},
    {0, "SIMPLE"sv},                    // FITS
    {0, "\x01\xDA"sv},                  // SGI
    {0, "FOR4"sv},                      // IFF
    {0, "FORM"sv},
    {0, "CAT4"sv},
    {0, "\x53\x80\xF6\x34"sv},          // Softimage PIC
    {0, "\x00\x00\x01\x00"sv},          // ICO and CUR
    {0, "\x00\x00\x02\x00"sv},
    {0, "\x00\x00\x00\x0CjP  "sv},      // JPEG 2000, boxed and raw codestream
    {0, "\xFF\x4F\xFF\x51"sv},
    {0, "\x20\x42\x44\x56"sv},          // OpenVDB
    {0, "\xAB\x67\x08\x2F"sv},          // zfile, both byte orders, and gzip-compressed
    {0, "\x2F\x08\x67\xAB"sv},
    {0, "\x1F\x8B"sv},
    {0, "RIFF"sv},                      // WebP, AVI
    {128, "DICM"sv},                    // DICOM
    {0, "FUJIFILM"sv},                  // camera formats not built on TIFF
    {0, "FOVb"sv},
    {0, "\x00MRM"sv},
    {4, "ftyp"sv},                      // HEIF, AVIF, CR3 and QuickTime/MP4 movies
    {4, "moov"sv},
    {4, "mdat"sv},
    {4, "free"sv},
    {4, "wide"sv},
    {4, "skip"sv},
    {4, "pnot"sv},
    {0, "\x1A\x45\xDF\xA3"sv},          // Matroska, WebM
    {0, "OggS"sv},
    {0, "FLV"sv},
    {0, "\x00\x00\x01\xBA"sv},          // MPEG program stream, MPEG video
    {0, "\x00\x00\x01\xB3"sv},
    {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv}, // ASF, WMV
};

// Formats of the library without a signature at the start: they are known by name alone.
constexpr std::string_view k_unsigned_extensions[] = {"tga", "tpic", "icb", "vda", "vst", "rla"};

bool has_magic(std::span<const std::uint8_t> head, const magic& m) {
    return head.size() >= m.offset + m.bytes.size() &&
           std::memcmp(head.data() + m.offset, m.bytes.data(), m.bytes.size()) == 0;
}

// Netpbm: "P1" to "P7", "PF" and "Pf" followed by white space.
bool is_netpbm(std::span<const std::uint8_t> head) {
    return head.size() >= 3 && head[0] == 'P' &&
           ((head[1] >= '1' && head[1] <= '7') || head[1] == 'F' || head[1] == 'f') && std::isspace(head[2]);
}

// MPEG transport stream: sync bytes 188 bytes apart.
bool is_transport_stream(std::span<const std::uint8_t> head) {
    return head.size() > 376 && head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47;
}

std::string lower_extension(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

} // namespace

bool image_library_may_read(std::span<const std::uint8_t> head, std::string_view path) {
    for (const magic& m : k_magics)
        if (has_magic(head, m))
            return true;
    if (is_netpbm(head) || is_transport_stream(head))
        return true;
    const std::string ext = lower_extension(path);
    return std::find(std::begin(k_unsigned_extensions), std::end(k_unsigned_extensions), ext) !=
           std::end(k_unsigned_extensions);
}

} // namespace orvo::image
