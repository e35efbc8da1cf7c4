// OpenEXR input stream over a ByteReader, so the EXR reader decodes from memory.
// Used by one thread at a time, like the reader it wraps.
#pragma once

#include <OpenEXR/ImfIO.h>

#include "orvo/image/byte_io.h"

namespace orvo::image {

class my_exr_stream : public Imf::IStream {
public:
    explicit my_exr_stream(ByteReader& reader) : Imf::IStream(""), reader_(reader) {}

    // Copies n bytes; throws std::out_of_range when fewer are left.
    bool read(char c[], int n) override;
    std::uint64_t tellg() override { return reader_.pos; }
    // Positions past 4,294,967,295 stop there; the next read fails.
    void seekg(std::uint64_t p) override;
    void clear() override {}

private:
    ByteReader& reader_;
};

} // namespace orvo::image
