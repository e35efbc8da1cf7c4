// Damage that would take the image library's readers outside their own buffers, found before the
// library opens the file. Its SGI reader takes the sample size and the run-length tables as the
// header states them, reads and holds the tables whole, and decodes a row's runs without bounds;
// its BMP reader leaves its buffers on run-length data, sound or not, so every run-length BMP is
// reported; its TGA reader takes colour-map entries without a bound (find_tga_library_damage). The
// SGI tables are bounded by the file's size and the pixel budget before they are
// read, and read in chunks. Pure functions over a byte source; any thread; nothing throws except
// std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvo/image/byte_source.h"

namespace orvo::image {

struct library_damage {
    const char* format; // "SGI", "BMP", "TGA"
    std::string reason;
    // False for a sound file that is the built-in reader's alone (a run-length BMP).
    bool damaged = true;
};

// What is wrong with the SGI or BMP file in `source`; nothing for a file of another kind, and for
// one the library reads within its buffers (it reports the faults it finds itself).
std::optional<library_damage> find_library_damage(const byte_source& source);

// What is wrong for the library's TGA reader with the colour-mapped TGA in `source`; nothing for a
// file of another kind. That reader takes a pixel's colour from the map entry of the map's first
// index plus the pixel's own, without a bound, and reads indices of other sizes than 8 and 16 bits
// past its map too: a map that starts at another entry than 0, indices of another size, and a
// pixel whose index lies outside the map are reported. A map of every 8-bit index needs no look at
// the pixels. Otherwise, when `held` is given and the file is no longer than its header, map,
// pixels and a trailer of 1 MiB can take, it is read into `held` whole, in one read, and looked at
// there, for the library to read from memory; else the pixels are read through the file.
std::optional<library_damage> find_tga_library_damage(const byte_source& source,
                                                      std::vector<std::uint8_t>* held = nullptr);

} // namespace orvo::image
