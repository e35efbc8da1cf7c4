// The bound on the tile a TIFF states, from its directory alone: a tile is held to the picture's
// tile grid, so that no stated tile costs more than its picture before a byte of it is decoded.
#pragma once

#include <optional>
#include <string>

#include <tiffio.h>

namespace orvo::image {

// Why the stated tile of `tif` cannot be one of a sound file, as a line to log; nothing for strips
// and for tiles within the bound. A tile of a coding whose bytes bound what they decode to must be
// no larger than its largest tile's stored bytes decode to; one of a coding without such a bound
// may hold the picture rounded up to whole 16-pixel sides, or 1024 x 1024 pixels when that is
// more. Every tile is held to the pixel budget too.
std::optional<std::string> stated_tile_refusal(TIFF* tif);

} // namespace orvo::image
