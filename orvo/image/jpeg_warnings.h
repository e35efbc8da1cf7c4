// Which of libjpeg's warnings mean lost data, one rule for the built-in JPEG reader (by message
// code) and for the image library (by the message text it reports as an error). Stray bytes
// between segments and sequential scan parameters that do not matter decode to the whole picture.
#pragma once

#include <string_view>

namespace orvo::image {

// True for the warnings that mean data was lost: corrupt entropy codes, a resync at a restart
// marker, a bogus progression.
bool jpeg_warning_loses_data(int code);

// True for the warnings that the entropy-coded data ends early (the rest would be grey fill).
bool jpeg_warning_ends_data(int code);

// True when `text`, a line of the image library's error text, carries one of libjpeg's warnings
// that neither lose data nor end it early; any other text is a fault.
bool harmless_jpeg_warning(std::string_view text);

} // namespace orvo::image
