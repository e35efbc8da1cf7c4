// Which of libjpeg's warnings mean lost data, one rule for the built-in JPEG reader (by message
// code) and for the image library (by the message text it reports as an error). Stray bytes
// between the segments before the first scan and sequential scan parameters that do not matter
// decode to the whole picture; stray bytes within or after a scan mean the decoder lost its place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvo/image/byte_source.h"

namespace orvo::image {

// True for the warnings that mean data was lost: corrupt entropy codes, a resync at a restart
// marker, a bogus progression.
bool jpeg_warning_loses_data(int code);

// True for the warnings that the entropy-coded data ends early (the rest would be grey fill).
bool jpeg_warning_ends_data(int code);

// True for the stray-bytes warning, which loses data only once the first scan has begun.
bool jpeg_warning_is_stray_bytes(int code);

// libjpeg's stray-bytes warnings for the segments of the JPEG in `source` up to its first scan's
// marker, in file order: the texts it gives while it reads the header. Reads the header segments
// only; empty for a file that is not a JPEG.
std::vector<std::string> jpeg_header_stray_warnings(const byte_source& source);

// True when `text`, a line of the image library's error text, carries one of libjpeg's warnings
// that neither lose data nor end it early: a stray-bytes warning only when it is one of
// `header_strays` (jpeg_header_stray_warnings). Any other text is a fault.
bool harmless_jpeg_warning(std::string_view text, const std::vector<std::string>& header_strays);

} // namespace orvo::image
