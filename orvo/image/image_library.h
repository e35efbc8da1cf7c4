// The image library is a module of its own, loaded on the first picture that goes to it, so that a
// program starts without the library's long chain of shared libraries. The module holds
// image::load_oiio; it resolves the rest of the framework against the program, which therefore
// exports its symbols (orvo_image's link options see to that).
#pragma once

#include <string>

#include "orvo/image/image.h"

namespace orvo::image {

// File name of the module; looked for beside the program first, then where the build put it.
inline constexpr const char* k_image_library_module = "liborvo_image_oiio.so";

// img.load_oiio(path, format) through the module: the library's format of that name reads the file,
// no other. Without the module (missing, or built for another record layout) this logs an error
// once and returns false for every path.
bool load_through_image_library(image& img, const std::string& path, const std::string& format);

// Whether the module has been loaded into the process (for start-up checks and tests).
bool image_library_loaded();

} // namespace orvo::image

// The module's entry points.
extern "C" {
bool orvo_image_library_load_as(orvo::image::image* img, const std::string* path, const std::string* format);
unsigned long orvo_image_library_record_size();
}
