// Checks of a picture file's own header before anything reads its pixels: a BMP, PNG, JPEG, TIFF,
// OpenEXR, PNM or PSD header that does not hold together (for PNG and PSD, their chunks or sections
// before the pixels too), or that states a size beyond 65535 a side or the pixel budget, refuses
// the file after a few reads of its header, whatever the file's length (a PNM header, whose
// comments may run long, after at most 1 MiB).
// Pure functions over a byte source; any thread; nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "orvo/image/byte_source.h"

namespace orvo::image {

enum class header_kind { none, bmp, png, jpeg, tiff, exr, pnm, psd };

// The kind the file's first bytes announce ("BM", the PNG signature, FF D8, "II" or "MM", the
// OpenEXR magic number, "P1" to "P7", "PF" or "Pf" and white space, "8BPS"); none for any other
// start.
header_kind header_kind_of(std::span<const std::uint8_t> head);

struct header_verdict {
    bool accepted = true;
    // Why the header was refused, for the log line.
    std::string reason;
    // Set, with the size the header states, when the size alone was the reason.
    bool size_refused = false;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// Reads as much of the header of `kind` as it needs from `source`; `none` accepts every file.
header_verdict check_picture_header(header_kind kind, const byte_source& source);

// The bytes of a PNM file that its header and first raster take, from the start: the header and
// the binary raster it states, or a plain raster up to the byte after its last sample (read through
// to find it). The file's size when the header does not hold together, or the file ends first.
std::uint64_t pnm_picture_extent(const byte_source& source);

} // namespace orvo::image
