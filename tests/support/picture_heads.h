// First bytes of files that look like pictures and are not: the signatures of picture, movie and
// sound formats followed by nothing (the test puts zeros after them), and picture headers that state
// a size beyond the pixel budget. For tests that a loader refuses such a file after its header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::test {

namespace picture_heads_detail {

inline std::string le(std::uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i)
        s += char((v >> (8 * i)) & 0xFF);
    return s;
}
inline std::string be(std::uint64_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i)
        s += char((v >> (8 * i)) & 0xFF);
    return s;
}

} // namespace picture_heads_detail

// A 24-bit BMP header of w x h.
inline std::string bmp_head(std::uint32_t w, std::uint32_t h) {
    using namespace picture_heads_detail;
    return "BM" + le(0, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(w, 4) + le(h, 4) + le(1, 2) + le(24, 2) + le(0, 4) +
           le(0, 4) + le(0, 4) + le(0, 4) + le(0, 4) + le(0, 4);
}

// A PNG signature and IHDR chunk of w x h, 8-bit RGB.
inline std::string png_head(std::uint32_t w, std::uint32_t h) {
    using namespace picture_heads_detail;
    return std::string("\x89PNG\r\n\x1A\n", 8) + be(13, 4) + "IHDR" + be(w, 4) + be(h, 4) +
           std::string("\x08\x02\0\0\0", 5) + be(0, 4);
}

// A little-endian TIFF header and a first directory of w x h.
inline std::string tiff_head(std::uint32_t w, std::uint32_t h) {
    using namespace picture_heads_detail;
    return std::string("II*\0", 4) + le(8, 4) + le(2, 2) + le(256, 2) + le(4, 2) + le(1, 4) + le(w, 4) + le(257, 2) +
           le(4, 2) + le(1, 4) + le(h, 4) + le(0, 4);
}

// A JFIF JPEG of w x h up to the header of its first scan.
inline std::string jpeg_head(std::uint16_t w, std::uint16_t h) {
    using namespace picture_heads_detail;
    return std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20) + "\xFF\xC0" + be(17, 2) + "\x08" +
           be(h, 2) + be(w, 2) + std::string("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10) +
           std::string("\xFF\xDA\0\x0C\x03\x01\0\x02\x11\x03\x11\0\x3F\0", 14);
}

struct picture_head {
    const char* what;
    const char* name; // the file's name, an ending its head suggests
    std::string head;
    std::uint64_t width = 0; // the size a header states beyond the budget; 0: no size
    std::uint64_t height = 0;
};

inline std::vector<picture_head> non_picture_heads() {
    using namespace std::string_literals;
    return {
        {"BM then zeros", "zeros.bmp", "BM"},
        {"BMP header of 40000 x 40000", "huge.bmp", bmp_head(40000, 40000), 40000, 40000},
        {"WAV sound", "sound.wav", "RIFF\x24\0\0\x10WAVEfmt \x10\0\0\0\x01\0\x02\0"s},
        {"gzip data", "data.gz", "\x1F\x8B\x08\0\0\0\0\0\0\x03"s},
        {"TIFF start then zeros", "zeros.tif", "II*\0"s},
        {"MM then zeros", "zeros.tiff", "MM"},
        {"TIFF directory of 60000 x 60000", "huge.tif", tiff_head(60000, 60000), 60000, 60000},
        {"JPEG start then zeros", "zeros.jpg", "\xFF\xD8"s},
        {"JPEG frame of 65000 x 65000", "huge.jpg", jpeg_head(65000, 65000), 65000, 65000},
        {"PNG signature then zeros", "zeros.png", "\x89PNG\r\n\x1A\n"s},
        {"PNG header of 100000 x 100000", "huge.png", png_head(100000, 100000), 100000, 100000},
        {"OpenEXR magic then zeros", "zeros.exr", "\x76\x2F\x31\x01\x02\0\0\0"s},
        {"Ogg Vorbis sound", "sound.ogg", "OggS\0\x02\0\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0\0\0\0\x01\x1E\x01vorbis"s},
        {"Matroska head then zeros", "zeros.mkv", "\x1A\x45\xDF\xA3"s},
        {"MPEG-4 sound", "sound.m4a",
         "\0\0\0\x20"
         "ftypM4A \0\0\0\0M4A mp42isom\0\0\0\0"s},
    };
}

} // namespace orvo::test
