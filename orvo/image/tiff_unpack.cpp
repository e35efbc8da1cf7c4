/*
 * Turns rows of packed integer samples into 8- or 16-bit ones, by lookup where the depth allows
 * it. The constructor runs convert over every value of a depth up to 16 bits and fills two tables,
 * one for colour samples and one for the rest; deeper samples go through convert one at a time.
 * unpack picks the output type, unpack_as the way to read the depth, and unpack_with runs the
 * loops. Nothing changes after construction, which is what lets threads share an object.
 */
#include "orvo/image/tiff_unpack.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orvo::image {

sample_unpacker::sample_unpacker(std::uint16_t bits, bool is_signed, bool min_is_white, unsigned colour, bool wide)
    : bits_(bits), signed_(is_signed), min_is_white_(min_is_white), wide_(wide), colour_(colour) {
    // At 16 bits a table has 65536 entries; at 32 it would need 2^32. Left empty, the tables tell
    // unpack_as to convert each sample directly.
    if (bits_ > 16)
        return;
    const std::uint32_t values = 1u << bits_;
    colour_table_.resize(values);
    extra_table_.resize(values);
    for (std::uint32_t v = 0; v < values; ++v) {
        colour_table_[v] = convert(v, true);
        extra_table_[v] = convert(v, false);
    }
}

// The value of stored sample `index` of the row.
std::uint32_t sample_unpacker::stored(const std::uint8_t* row, std::uint64_t index) const {
    switch (bits_) {
    case 8: return row[index];
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + index * 2, 2);
        return v;
    }
    case 24: {
        const std::uint8_t* p = row + index * 3;
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
    }
    case 32: {
        std::uint32_t v;
        std::memcpy(&v, row + index * 4, 4);
        return v;
    }
    default: {
        // Packed from the high bit: the bytes the sample spans, no more.
        const std::uint64_t bit = index * bits_;
        const std::uint8_t* p = row + bit / 8;
        // At 12 bits, sample 1 starts at bit 12: p is byte 1, skip is 4, span is (4 + 12 + 7) / 8
        // = 2 bytes and the shift is 16 - 4 - 12 = 0. A 31-bit sample at skip 7 spans 5 bytes,
        // hence the 64-bit window.
        const unsigned skip = unsigned(bit % 8), span = (skip + bits_ + 7) / 8;
        std::uint64_t window = 0;
        for (unsigned i = 0; i < span; ++i)
            window = window << 8 | p[i];
        return std::uint32_t((window >> (span * 8 - skip - bits_)) & ((std::uint64_t(1) << bits_) - 1));
    }
    }
}

std::uint16_t sample_unpacker::convert(std::uint32_t v, bool colour) const {
    const std::uint64_t top = delivered() == sample_type::u8 ? 255 : 65535;
    std::uint64_t scaled = 0;
    if (signed_) {
        // Negative values are black, the largest positive one full, scaled in float through [0, 1]
        // as the library scales signed samples of 8, 16 and 32 bits, so that its reads and these
        // agree.
        const std::uint64_t sign = std::uint64_t(1) << (bits_ - 1);
        const std::uint64_t largest = sign - 1;
        // A signed 1-bit sample has a largest of 0; the test avoids dividing by it and leaves the
        // value at 0.
        if ((v & sign) == 0 && largest > 0)
            scaled = std::min(top, std::uint64_t(float(v) * (1.0f / float(largest)) * float(top) + 0.5f));
    } else if (bits_ > 16) {
        // As the library scales 32-bit samples.
        const std::uint64_t largest = (std::uint64_t(1) << bits_) - 1;
        scaled = std::min(top, std::uint64_t(float(v) * (1.0f / float(largest)) * float(top) + 0.5f));
    } else {
        const std::uint64_t largest = (std::uint64_t(1) << bits_) - 1;
        // Rounded to nearest in integers: a 4-bit 5 becomes (5 * 255 + 7) / 15 = 85, and the
        // largest value lands exactly on top.
        scaled = (std::uint64_t(v) * top + largest / 2) / largest;
    }
    // Done after scaling, so negative colour samples end at top here, while extra samples keep
    // their sense.
    if (colour && min_is_white_)
        scaled = top - scaled;
    return std::uint16_t(scaled);
}

namespace {

// Writes `convert(read(x * stride + c), c)` for sample c of each pixel x, the read chosen once for
// the depth rather than for every sample.
template <typename T, typename Read, typename Convert>
void unpack_with(Read read, Convert convert, std::uint32_t n, std::uint32_t stride, unsigned count, std::uint8_t* out,
                 unsigned out_stride, unsigned out_first) {
    for (unsigned c = 0; c < count; ++c)
        for (std::uint32_t x = 0; x < n; ++x) {
            const auto d = T(convert(read(std::uint64_t(x) * stride + c), c));
            std::memcpy(out + (std::uint64_t(x) * out_stride + out_first + c) * sizeof(T), &d, sizeof(T));
        }
}

} // namespace

template <typename T>
void sample_unpacker::unpack_as(const std::uint8_t* row, std::uint32_t n, std::uint32_t stride, unsigned count,
                                unsigned number, std::uint8_t* out, unsigned out_stride, unsigned out_first) const {
    if (colour_table_.empty()) {
        // 17 to 32 bits.
        const auto convert = [&](std::uint32_t v, unsigned c) { return this->convert(v, number + c < colour_); };
        const auto read = [&](std::uint64_t i) { return stored(row, i); };
        unpack_with<T>(read, convert, n, stride, count, out, out_stride, out_first);
        return;
    }
    // number + c is the sample's place in its pixel: with colour_ 3, number 2 and count 2, the
    // first sample uses the colour table and the second the other.
    const auto convert = [&](std::uint32_t v, unsigned c) {
        return (number + c < colour_ ? colour_table_ : extra_table_)[v];
    };
    switch (bits_) {
    case 8:
        unpack_with<T>([&](std::uint64_t i) { return row[i]; }, convert, n, stride, count, out, out_stride, out_first);
        return;
    case 1:
    case 2:
    case 4: {
        // Whole samples a byte, the first in the high bits.
        const unsigned shift = 3 - unsigned(std::countr_zero(unsigned(bits_))), mask = (1u << bits_) - 1;
        const unsigned per_byte = 8 / bits_;
        // At 2 bits shift is 2 and per_byte 4: sample 5 lies in byte 5 >> 2 = 1 and moves down by
        // 8 - 2 - 1 * 2 = 4 bits.
        const auto read = [&](std::uint64_t i) {
            return std::uint32_t(row[i >> shift] >> (8 - bits_ - (i & (per_byte - 1)) * bits_)) & mask;
        };
        unpack_with<T>(read, convert, n, stride, count, out, out_stride, out_first);
        return;
    }
    default:
        unpack_with<T>([&](std::uint64_t i) { return stored(row, i); }, convert, n, stride, count, out, out_stride,
                       out_first);
    }
}

void sample_unpacker::unpack(const std::uint8_t* row, std::uint32_t n, std::uint32_t stride, unsigned count,
                             unsigned number, std::uint8_t* out, unsigned out_stride, unsigned out_first) const {
    if (delivered() == sample_type::u8)
        unpack_as<std::uint8_t>(row, n, stride, count, number, out, out_stride, out_first);
    else
        unpack_as<std::uint16_t>(row, n, stride, count, number, out, out_stride, out_first);
}

} // namespace orvo::image
