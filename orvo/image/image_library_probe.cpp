#include "orvo/image/image_library_probe.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "orvo/image/reader_headers.h"

namespace orvo::image {
namespace {

using namespace std::string_view_literals;
using bytes = std::span<const std::uint8_t>;

struct magic {
    std::size_t offset;
    std::string_view bytes;
    std::string_view format;
};

// Signatures of the library's formats and the format each names. TIFF, RIFF, gzip, ISO boxes,
// Matroska and Ogg are told apart further below.
// clang-format off
constexpr magic k_magics[] = {
    {0, "\xFF\xD8"sv, "jpeg"},
    {0, "\x89PNG"sv, "png"},
    {0, "BM"sv, "bmp"},                         // BMP and the OS/2 variants
    {0, "BA"sv, "bmp"},
    {0, "CI"sv, "bmp"},
    {0, "CP"sv, "bmp"},
    {0, "IC"sv, "bmp"},
    {0, "PT"sv, "bmp"},
    {0, "\x76\x2F\x31\x01"sv, "openexr"},
    {0, "GIF8"sv, "gif"},
    {0, "#?"sv, "hdr"},                         // Radiance HDR
    {0, "8BPS"sv, "psd"},
    {0, "SDPX"sv, "dpx"},                       // both byte orders
    {0, "XPDS"sv, "dpx"},
    {0, "\x80\x2A\x5F\xD7"sv, "cineon"},        // both byte orders
    {0, "\xD7\x5F\x2A\x80"sv, "cineon"},
    {0, "DDS "sv, "dds"},
    {0, "SIMPLE"sv, "fits"},
    {0, "\x01\xDA"sv, "sgi"},
    {0, "FOR4"sv, "iff"},
    {0, "FORM"sv, "iff"},
    {0, "CAT4"sv, "iff"},
    {0, "\x53\x80\xF6\x34"sv, "softimage"},
    {0, "\x00\x00\x00\x0CjP  "sv, "jpeg2000"},  // boxed and raw codestream
    {0, "\xFF\x4F\xFF\x51"sv, "jpeg2000"},
    {0, "\x20\x42\x44\x56"sv, "openvdb"},
    {0, "\xAB\x67\x08\x2F"sv, "zfile"},         // both byte orders
    {0, "\x2F\x08\x67\xAB"sv, "zfile"},
    {128, "DICM"sv, "dicom"},
    {0, "FUJIFILM"sv, "raw"},                   // camera formats not built on TIFF
    {0, "FOVb"sv, "raw"},
    {0, "\x00MRM"sv, "raw"},
    {0, "IIRO"sv, "raw"},                       // Olympus and Panasonic variants of the TIFF header
    {0, "IIRS"sv, "raw"},
    {0, "MMOR"sv, "raw"},
    {0, "IIU\x00"sv, "raw"},
    {0, "II*\x00"sv, "tiff"},                   // TIFF and BigTIFF
    {0, "MM\x00*"sv, "tiff"},
    {0, "II+\x00"sv, "tiff"},
    {0, "MM\x00+"sv, "tiff"},
    {4, "moov"sv, "ffmpeg"},                    // QuickTime movies without a file-type box
    {4, "mdat"sv, "ffmpeg"},
    {4, "free"sv, "ffmpeg"},
    {4, "skip"sv, "ffmpeg"},
    {4, "wide"sv, "ffmpeg"},
    {4, "pnot"sv, "ffmpeg"},
    {0, "FLV\x01"sv, "ffmpeg"},
    {0, "\x00\x00\x01\xBA"sv, "ffmpeg"},        // MPEG program stream, MPEG video
    {0, "\x00\x00\x01\xB3"sv, "ffmpeg"},
    {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv, "ffmpeg"}, // ASF, WMV
};
// clang-format on

// Brands of the ISO file-type box: still pictures, camera files and movies. Audio brands (M4A and
// the like) are no picture.
constexpr std::string_view k_heif_brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm",
                                              "hevs", "mif1", "mif2", "msf1", "avif", "avis", "avio"};
constexpr std::string_view k_movie_brands[] = {
    "isom", "iso2", "iso3", "iso4", "iso5", "iso6", "mp41", "mp42", "mp71", "avc1", "qt  ", "M4V ", "M4VH", "M4VP",
    "3gp4", "3gp5", "3gp6", "3gp7", "3g2a", "3g2b", "3g2c", "3ge6", "3gg6", "mmp4", "dash", "XAVC", "MSNV", "NDAS",
    "NDSC", "NDSH", "NDSM", "NDSP", "NDSS", "NDXC", "f4v ", "mjp2", "CAEP", "caqv", "ROSS", "KDDI", "MPPI", "mqt "};

// Camera raw files built on TIFF are known by their names; the library reads them as raw files,
// not as the TIFF thumbnail their first directory holds.
constexpr std::string_view k_raw_extensions[] = {"bay", "bmq", "cr2", "cr3", "crw", "cs1", "dc2", "dcr", "dng", "drf",
                                                 "erf", "fff", "iiq", "k25", "kc2", "kdc", "mdc", "mef", "mfw", "mos",
                                                 "mrw", "nef", "nrw", "orf", "pef", "ptx", "pxn", "qtk", "raf", "raw",
                                                 "rdc", "rw2", "rwl", "rwz", "sr2", "srf", "srw", "sti", "x3f"};

// Formats of the library without a signature at the start: known by their header or their name.
constexpr std::string_view k_targa_extensions[] = {"tga", "tpic", "icb", "vda", "vst"};

bool has(bytes head, std::size_t offset, std::string_view text) {
    return head.size() >= offset + text.size() && std::memcmp(head.data() + offset, text.data(), text.size()) == 0;
}

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

std::uint32_t be32(bytes b, std::size_t at) { return load_u32(b.data() + at, false); }
std::uint16_t le16(bytes b, std::size_t at) { return load_u16(b.data() + at, true); }
std::int16_t be16s(bytes b, std::size_t at) { return static_cast<std::int16_t>(load_u16(b.data() + at, false)); }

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

// Netpbm: "P1" to "P7", "PF" and "Pf" followed by white space.
bool is_netpbm(bytes head) {
    return head.size() >= 3 && head[0] == 'P' &&
           ((head[1] >= '1' && head[1] <= '7') || head[1] == 'F' || head[1] == 'f') && std::isspace(head[2]);
}

// MPEG transport stream: sync bytes 188 bytes apart.
bool is_transport_stream(bytes head) {
    return head.size() > 376 && head[0] == 0x47 && head[188] == 0x47 && head[376] == 0x47;
}

// ICO and CUR: a directory of at least one picture after the six-byte header. A true-colour TGA
// may start with the same four bytes.
bool is_ico(bytes head) {
    if (head.size() < 22 || head[0] != 0 || head[1] != 0 || (head[2] != 1 && head[2] != 2) || head[3] != 0)
        return false;
    const std::uint16_t count = le16(head, 4);
    const std::uint32_t offset = std::uint32_t(le16(head, 18)) | (std::uint32_t(le16(head, 20)) << 16);
    return count >= 1 && head[9] == 0 && offset >= 6 + 16 * std::uint32_t(count);
}

// RIFF holds WAV audio as well as WebP pictures and AVI movies: the form type at 8 decides.
std::string_view riff_format(bytes head) {
    if (!has(head, 0, "RIFF"))
        return {};
    if (has(head, 8, "WEBP"))
        return "webp";
    return has(head, 8, "AVI ") ? "ffmpeg" : "";
}

// The ISO file-type box: its size must hold the major brand, which names a picture or movie.
std::string_view ftyp_format(bytes head) {
    if (!has(head, 4, "ftyp") || head.size() < 12)
        return {};
    const std::uint32_t box = be32(head, 0);
    if (box < 12)
        return {};
    const std::string_view brand(reinterpret_cast<const char*>(head.data()) + 8, 4);
    if (listed(k_heif_brands, brand))
        return "heif";
    if (brand == "crx ")
        return "raw";
    return listed(k_movie_brands, brand) ? "ffmpeg" : "";
}

// An EBML variable-length number at `at`: its length in bytes (1..8, 0 when malformed) and value.
std::size_t ebml_vint(bytes b, std::size_t at, std::uint64_t& value, bool keep_marker) {
    if (at >= b.size() || b[at] == 0)
        return 0;
    std::size_t len = 1;
    while (!(b[at] & (0x80 >> (len - 1))))
        ++len;
    if (at + len > b.size())
        return 0;
    value = keep_marker ? b[at] : (b[at] & (0xFF >> len));
    for (std::size_t i = 1; i < len; ++i)
        value = (value << 8) | b[at + i];
    return len;
}

// Matroska and WebM: an EBML header whose document type is one of theirs, followed by a segment.
std::string_view matroska_format(bytes head) {
    if (!has(head, 0, "\x1A\x45\xDF\xA3"))
        return {};
    std::uint64_t size = 0;
    const std::size_t size_len = ebml_vint(head, 4, size, false);
    if (size_len == 0 || 4 + size_len + size + 4 > head.size())
        return {};
    const std::size_t end = 4 + size_len + std::size_t(size);
    bool video_doc = false;
    for (std::size_t at = 4 + size_len; at < end;) {
        std::uint64_t id = 0, len = 0;
        const std::size_t id_len = ebml_vint(head, at, id, true);
        const std::size_t len_len = id_len ? ebml_vint(head, at + id_len, len, false) : 0;
        if (len_len == 0 || at + id_len + len_len + len > end)
            return {};
        const std::string_view value(reinterpret_cast<const char*>(head.data()) + at + id_len + len_len,
                                     std::size_t(len));
        if (id == 0x4282)
            video_doc = value.substr(0, value.find('\0')) == "matroska" || value.substr(0, value.find('\0')) == "webm";
        at += id_len + len_len + std::size_t(len);
    }
    return video_doc && has(head, end, "\x18\x53\x80\x67") ? "ffmpeg" : "";
}

// Ogg: a beginning-of-stream page whose first packet starts a video stream (Theora, VP8, Dirac);
// Vorbis, Opus and FLAC streams are sound. A skeleton stream may come first.
std::string_view ogg_format(bytes head) {
    for (std::size_t at = 0; has(head, at, "OggS") && at + 27 <= head.size();) {
        if (head[at + 4] != 0 || !(head[at + 5] & 0x02))
            return {};
        const std::size_t segments = head[at + 26];
        const std::size_t packet = at + 27 + segments;
        if (packet > head.size())
            return {};
        if (has(head, packet, "\x80theora") || has(head, packet, "OVP80") || has(head, packet, "BBCD"))
            return "ffmpeg";
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i)
            body += head[at + 27 + i];
        at = packet + body;
    }
    return {};
}

// A TGA header of a kind the library reads, by the rule the built-in reader's header shares.
bool tga_header_parses(bytes head, std::uint64_t file_size) {
    return head.size() >= k_tga_header_bytes && tga_header_holds(parse_tga_header(head), file_size);
}

// Wavefront RLA: the header's revision mark and windows that are not inverted.
bool rla_header_parses(bytes head, std::uint64_t file_size) {
    constexpr std::size_t k_header = 740;
    if (head.size() < 28 || file_size <= k_header || be16s(head, 26) != std::int16_t(0xFFFE))
        return false;
    return be16s(head, 2) >= be16s(head, 0) && be16s(head, 6) >= be16s(head, 4) && be16s(head, 10) >= be16s(head, 8) &&
           be16s(head, 14) >= be16s(head, 12);
}

} // namespace

std::string_view image_library_format(const file_probe_view& file) {
    const bytes head = file.head;
    const std::string ext = lower_extension(file.path);
    // Raw camera files first: most of them carry a TIFF header.
    if ((has(head, 0, "II") || has(head, 0, "MM")) && listed(k_raw_extensions, ext))
        return "raw";
    for (const magic& m : k_magics)
        if (has(head, m.offset, m.bytes))
            return m.format;
    for (const std::string_view f : {riff_format(head), ftyp_format(head), matroska_format(head), ogg_format(head)})
        if (!f.empty())
            return f;
    if (is_ico(head))
        return "ico";
    if (is_netpbm(head))
        return "pnm";
    if (is_transport_stream(head))
        return "ffmpeg";
    // gzip is a picture only as the compressed form of a zfile.
    if (has(head, 0, "\x1F\x8B"sv) && ext == "zfile")
        return "zfile";
    const bool tga_footer = file.tail.size() == k_tga_footer.size() &&
                            std::memcmp(file.tail.data(), k_tga_footer.data(), k_tga_footer.size()) == 0;
    if (tga_footer || tga_header_parses(head, file.size))
        return "targa";
    if (rla_header_parses(head, file.size))
        return "rla";
    if (listed(k_targa_extensions, ext))
        return "targa";
    return ext == "rla" ? "rla" : "";
}

} // namespace orvo::image
