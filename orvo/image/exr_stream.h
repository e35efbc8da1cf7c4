// OpenEXR input stream over a byte source, so the EXR reader reads through the open file (or its
// bytes in memory) what it decodes, and the header check both EXR paths run first.
// Used by one thread at a time, like the reader it wraps.
#pragma once

#include <cstdint>
#include <string>

#include <OpenEXR/ImfIO.h>

#include "orvo/image/byte_source.h"

namespace orvo::image {

class my_exr_stream : public Imf::IStream {
public:
    // Over a source the caller keeps alive.
    explicit my_exr_stream(const byte_source& source) : Imf::IStream(""), in_(source) {}

    // Copies n bytes; throws std::out_of_range when fewer are left.
    bool read(char c[], int n) override;
    std::uint64_t tellg() override { return in_.position(); }
    // A position past the end is kept; the next read there fails.
    void seekg(std::uint64_t p) override { in_.seek(p); }
    void clear() override {}

private:
    source_cursor in_;
};

// The C++ library allocates every header attribute at the size the file states before it reads
// the value, and its line and tile buffers at the sizes the header gives, so a few damaged bytes
// could claim gigabytes. These are true when the core library's strict header parser accepts the
// header of the source (or of the file at `path`), checking each size against the source's length, and
// every part fits the readers' limits: data window within 65535 x 65535 and the pixel budget, at
// most 16 bytes of samples per pixel, tiles within the pixel budget. Any thread; nothing throws.
bool exr_header_valid(const std::string& path);
bool exr_header_valid(const byte_source& source);

} // namespace orvo::image
