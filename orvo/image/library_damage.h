// Damage that would take the image library's readers outside their own buffers, found before the
// library opens the file. Its SGI reader takes the sample size and the run-length tables as the
// header states them, reads and holds the tables whole, and decodes a row's runs without bounds;
// its BMP reader leaves its buffers on run-length data, sound or not, so every run-length BMP is
// reported. The SGI tables are bounded by the file's size and the pixel budget before they are
// read, and read in chunks. Pure functions over a byte source; any thread; nothing throws except
// std::bad_alloc.
#pragma once

#include <optional>
#include <string>

#include "orvo/image/byte_source.h"

namespace orvo::image {

struct library_damage {
    const char* format; // "SGI", "BMP"
    std::string reason;
    // False for a sound file that is the built-in reader's alone (a run-length BMP).
    bool damaged = true;
};

// What is wrong with the SGI or BMP file in `source`; nothing for a file of another kind, and for
// one the library reads within its buffers (it reports the faults it finds itself).
std::optional<library_damage> find_library_damage(const byte_source& source);

} // namespace orvo::image
