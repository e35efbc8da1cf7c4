// The built-in readers that decode from a byte source and read only what they decode, stopping at
// the first error: the loader gives them the open file, the memory forms (`image::load_png`, ...)
// the reader's bytes. They fill the record as the memory forms do; any thread, one record each.
#pragma once

#include "orvo/image/byte_source.h"
#include "orvo/image/image.h"
#include "orvo/image/reader_headers.h"

namespace orvo::image {

bool read_jpeg(image& img, const byte_source& source);
bool read_png(image& img, const byte_source& source);
bool read_tiff(image& img, const byte_source& source);
bool read_exr(image& img, const byte_source& source);
// The run-length BMP whose header `h` the built-in rule took (parse_bmp_header, bmp_builtin_refusal),
// its colour table and runs read through the source up to the header's extent, and no further once
// every row has ended.
bool read_bmp_runs(image& img, const byte_source& source, const bmp_header& h);

} // namespace orvo::image
