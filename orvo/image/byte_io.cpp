/*
 * Reads and writes integers in either byte order over memory. Multi-byte reads call require before
 * they move pos, so a read that throws leaves the cursor where it was.
 */
#include "orvo/image/byte_io.h"

#include <cstring>
#include <limits>

namespace orvo::image {

void ByteReader::throw_past_end() { throw std::out_of_range("ByteReader read past end of buffer"); }

std::uint8_t ByteReader::peek_byte(std::uint32_t offset) const {
    // Added in 64 bits, since a 32-bit sum could wrap to a small index and pass the test.
    if (std::uint64_t(pos) + offset >= size)
        throw_past_end();
    return data[std::uint64_t(pos) + offset];
}

std::uint8_t ByteReader::read_byte() {
    if (pos >= size)
        throw_past_end();
    return data[pos++];
}

std::uint16_t ByteReader::read_ushort() {
    const std::uint8_t* p = require(2);
    pos += 2;
    return load_u16(p, little_endian);
}

std::uint32_t ByteReader::read_uint() {
    const std::uint8_t* p = require(4);
    pos += 4;
    return load_u32(p, little_endian);
}

void ByteReader::skip(std::uint64_t n) {
    const std::uint64_t to = std::uint64_t(pos) + n;
    // Size cannot exceed this maximum, so a read from the saturated position throws.
    pos =
        to > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max() : std::uint32_t(to);
}

const std::uint8_t* ByteReader::require(std::uint64_t n) const {
    // The first test keeps the subtraction from wrapping. Comparing n with the bytes left also
    // avoids a pos + n that could overflow.
    if (pos > size || n > std::uint64_t(size) - pos)
        throw_past_end();
    return data + pos;
}

void ByteReader::replace(std::vector<std::uint8_t>&& bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw_past_end();
    owned_ = std::move(bytes);
    // Set after the move, because data must point into the buffer that owned_ now holds.
    data = owned_.data();
    size = std::uint32_t(owned_.size());
    pos = 0;
}

void ByteWriter::write_ushort(std::uint16_t v) {
    if (little_endian) {
        bytes.push_back(std::uint8_t(v));
        bytes.push_back(std::uint8_t(v >> 8));
    } else {
        bytes.push_back(std::uint8_t(v >> 8));
        bytes.push_back(std::uint8_t(v));
    }
}

void ByteWriter::write_uint(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        // 0x11223344 uses shifts 0, 8, 16, 24 for little-endian, giving 44 33 22 11, and the
        // reverse for big-endian.
        const int shift = little_endian ? 8 * i : 8 * (3 - i);
        bytes.push_back(std::uint8_t(v >> shift));
    }
}

void ByteWriter::write_string(const char* text) {
    const std::size_t n = std::strlen(text);
    bytes.insert(bytes.end(), text, text + n);
    bytes.push_back(0);
}

} // namespace orvo::image
