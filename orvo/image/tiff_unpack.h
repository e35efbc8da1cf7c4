// Stored integer samples of a TIFF block, of any depth from 1 to 32 bits, signed or not, turned
// into the samples the blocks deliver: bytes for depths up to 8 bits, 16-bit values above, scaled
// to their range (negative values are black), the colour samples turned over for white at 0. Any
// thread; one object serves many at once.
#pragma once

#include <cstdint>
#include <vector>

#include "orvo/image/rgba_widen.h"

namespace orvo::image {

class sample_unpacker {
public:
    // `colour` samples of each pixel come first; those are turned over when `min_is_white`. `wide`:
    // 16-bit values whatever the depth, for samples converted further before they are delivered.
    sample_unpacker(std::uint16_t bits, bool is_signed, bool min_is_white, unsigned colour, bool wide = false);

    sample_type delivered() const { return bits_ <= 8 && !wide_ ? sample_type::u8 : sample_type::u16; }

    // For each of `n` pixels of `stride` stored samples from `row` (its samples packed from the
    // high bit, multi-byte ones in the machine's order), its first `count` samples, the first of
    // which is sample `number` of the pixel, to `out`, pixels of `out_stride` delivered samples,
    // from sample `out_first` on.
    void unpack(const std::uint8_t* row, std::uint32_t n, std::uint32_t stride, unsigned count, unsigned number,
                std::uint8_t* out, unsigned out_stride, unsigned out_first) const;

private:
    std::uint32_t stored(const std::uint8_t* row, std::uint64_t index) const;
    std::uint16_t convert(std::uint32_t v, bool colour) const;
    template <typename T>
    void unpack_as(const std::uint8_t* row, std::uint32_t n, std::uint32_t stride, unsigned count, unsigned number,
                   std::uint8_t* out, unsigned out_stride, unsigned out_first) const;

    std::uint16_t bits_;
    bool signed_, min_is_white_, wide_;
    unsigned colour_;
    // Every stored value's delivered one, for depths up to 16 bits: colour samples, then the others.
    std::vector<std::uint16_t> colour_table_, extra_table_;
};

} // namespace orvo::image
