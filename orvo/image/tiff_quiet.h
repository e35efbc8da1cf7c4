// libtiff opened for reading without a word of its own: the image library reports a file's
// faults. For the checks and readers of the image-library step; any thread, one handle each.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>

#include <tiffio.h>

namespace orvo::image {

struct tiff_closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

using tiff_handle = std::unique_ptr<TIFF, tiff_closer>;

// The first directory of `path`, its strips and tiles not mapped; null when libtiff refuses it.
inline tiff_handle open_tiff_quietly(const std::string& path) {
    struct options_freer {
        void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
    };
    const auto quiet = [](TIFF*, void*, const char*, const char*, va_list) { return 1; };
    const std::unique_ptr<TIFFOpenOptions, options_freer> options(TIFFOpenOptionsAlloc());
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    return tiff_handle(TIFFOpenExt(path.c_str(), "rm", options.get()));
}

} // namespace orvo::image
