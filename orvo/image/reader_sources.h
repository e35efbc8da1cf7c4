// The built-in readers that decode from a byte source and read only what they decode, stopping at
// the first error: the loader gives them the open file, the memory forms (`image::load_png`, ...)
// the reader's bytes. They fill the record as the memory forms do; any thread, one record each.
#pragma once

#include "orvo/image/byte_source.h"
#include "orvo/image/image.h"

namespace orvo::image {

bool read_jpeg(image& img, const byte_source& source);
bool read_png(image& img, const byte_source& source);
bool read_tiff(image& img, const byte_source& source);
bool read_exr(image& img, const byte_source& source);

} // namespace orvo::image
