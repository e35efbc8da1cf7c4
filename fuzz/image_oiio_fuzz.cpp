// The image-library step of load(path): the input becomes one file named with the extension its
// signature suggests, as a user's file would be, and only that format's reader is tried (probing
// every reader for each input costs more than the decode). Small library limits keep hostile
// headers cheap.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <OpenImageIO/imageio.h>

#include "fuzz/fuzz_support.h"
#include "orvo/image/image.h"

namespace {

const orvo::fuzz::scratch_dir& scratch() {
    static const orvo::fuzz::scratch_dir dir;
    return dir;
}

// TGA has no signature: it takes whatever matches nothing else. PSD and DPX are left out: the
// library's readers of both allocate at the sizes their headers state while opening the file (2 GB
// from a few hundred bytes), before any check of the program can run.
const char* extension(const std::uint8_t* data, std::size_t size) {
    struct magic {
        const char* bytes;
        std::size_t length;
        const char* ext;
    };
    static constexpr magic k_magic[] = {
        {"BM", 2, "bmp"}, {"\xFF\xD8", 2, "jpg"}, {"\x89PNG", 4, "png"},
        {"II", 2, "tif"}, {"MM", 2, "tif"},       {"\x76\x2F\x31\x01", 4, "exr"},
        {"#?", 2, "hdr"}, {"GIF8", 4, "gif"},     {"\x01\xDA", 2, "sgi"},
        {"P", 1, "pnm"},  {"\0\0\1\0", 4, "ico"}, {"RIFF", 4, "webp"},
    };
    for (const magic& m : k_magic)
        if (size >= m.length && std::memcmp(data, m.bytes, m.length) == 0)
            return m.ext;
    return "tga";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OIIO::attribute("threads", 1);
    OIIO::attribute("exr_threads", 1);
    OIIO::attribute("try_all_readers", 0);
    OIIO::attribute("limits:imagesize_MB", 64);
    scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch().write(std::string("input.") + extension(data, size), data, size);
    orvo::image::image img;
    if (img.load_oiio(path))
        orvo::fuzz::touch_last_sample(img);
    std::remove(path.c_str());
    return 0;
}
