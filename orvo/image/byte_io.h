// Bounds-checked byte reader and little/big-endian byte writer shared by the image readers and
// writers, and the exception the writers throw. A reader or writer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

namespace orvo::image {

// Multi-byte values at `p` in either byte order; the one decoding of every reader, header check
// and probe here.
constexpr std::uint16_t load_u16(const std::uint8_t* p, bool le) {
    return le ? std::uint16_t(p[0] | (p[1] << 8)) : std::uint16_t((p[0] << 8) | p[1]);
}
constexpr std::uint32_t load_u32(const std::uint8_t* p, bool le) {
    const std::uint32_t lo = load_u16(p, le), hi = load_u16(p + 2, le);
    return le ? lo | (hi << 16) : (lo << 16) | hi;
}
constexpr std::uint64_t load_u64(const std::uint8_t* p, bool le) {
    const std::uint64_t lo = load_u32(p, le), hi = load_u32(p + 4, le);
    return le ? lo | (hi << 32) : (lo << 32) | hi;
}

// Thrown by the writers when the output file cannot be written.
class FileException : public std::exception {
public:
    const char* what() const noexcept override { return "File could not be opened!"; }
};

// A read cursor over bytes it does not own, except after `replace`. Every read checks its bounds
// and throws std::out_of_range("ByteReader read past end of buffer") instead of reading outside.
struct ByteReader {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t pos = 0;
    bool little_endian = true;

    ByteReader() = default;
    ByteReader(const std::uint8_t* bytes, std::uint32_t count, bool le = true)
        : data(bytes), size(count), little_endian(le) {}
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    std::uint8_t peek_byte(std::uint32_t offset) const;
    std::uint8_t read_byte();
    std::uint16_t read_ushort();
    std::uint32_t read_uint();
    // Moves without a check (the next read checks); saturates instead of wrapping.
    void skip(std::uint64_t n);
    // Bytes left from `pos` (0 when `pos` is past the end).
    std::uint64_t remaining() const { return pos < size ? std::uint64_t(size) - pos : 0; }
    // Throws unless `n` bytes are left from `pos`; returns a pointer to them.
    const std::uint8_t* require(std::uint64_t n) const;
    // Takes `bytes` as the new contents (the reader owns them from now on) and rewinds.
    void replace(std::vector<std::uint8_t>&& bytes);

    [[noreturn]] static void throw_past_end();

private:
    std::vector<std::uint8_t> owned_;
};

// Collects bytes in memory; writers flush `bytes` to disk in one piece.
struct ByteWriter {
    std::vector<std::uint8_t> bytes;
    bool little_endian = true;

    void write_byte(std::uint8_t v) { bytes.push_back(v); }
    void write_ushort(std::uint16_t v);
    void write_uint(std::uint32_t v);
    // The characters and one terminating zero byte.
    void write_string(const char* text);
};

} // namespace orvo::image
