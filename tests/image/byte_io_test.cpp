// Bounds of the byte reader, the writer's byte orders and the EXR stream's positioning.
#include <gtest/gtest.h>

#include "orvo/image/byte_io.h"
#include "orvo/image/exr_stream.h"

namespace orvo::image {
namespace {

// The little-endian reader takes 01 02 as 0x0201, then the remaining four bytes as 0x06050403,
// which uses up the buffer exactly, so even a single further byte must throw.
TEST(ByteReader, ReadsInItsByteOrderAndRefusesToReadPastTheEnd) {
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    ByteReader le(bytes, sizeof(bytes));
    EXPECT_EQ(le.read_ushort(), 0x0201);
    EXPECT_EQ(le.read_uint(), 0x06050403u);
    EXPECT_THROW(le.read_byte(), std::out_of_range);
    ByteReader be(bytes, sizeof(bytes), false);
    EXPECT_EQ(be.read_uint(), 0x01020304u);
    EXPECT_THROW(be.read_uint(), std::out_of_range); // 2 bytes left
    // The refused read must not have moved pos: it is still 4, so offsets 0 and 1 reach the last
    // two bytes and offset 2 is the first one outside.
    EXPECT_EQ(be.pos, 4u);
    EXPECT_EQ(be.peek_byte(1), 0x06);
    EXPECT_THROW(be.peek_byte(2), std::out_of_range);
    try {
        // In 32 bits pos 4 plus 0xFFFFFFFF wraps to 3, an index inside the buffer; a bounds check
        // made on that sum would let this through.
        be.peek_byte(0xFFFFFFFF);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "ByteReader read past end of buffer");
    }
}

TEST(ByteReader, SkipSaturatesInsteadOfWrappingBackIntoTheBuffer) {
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    ByteReader r(bytes, sizeof(bytes));
    r.skip(2);
    r.skip(0xFFFFFFFFull); // would wrap to 1 in 32 bits
    EXPECT_EQ(r.pos, 0xFFFFFFFFu);
    EXPECT_THROW(r.read_byte(), std::out_of_range);
    EXPECT_THROW(r.require(1), std::out_of_range);
    // A plain 4 - 0xFFFFFFFF would wrap to 5 in 32 bits and claim bytes that do not exist.
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteReader, EmptyReaderThrowsOnFirstRead) {
    ByteReader r(nullptr, 0);
    EXPECT_THROW(r.peek_byte(0), std::out_of_range);
    EXPECT_THROW(r.read_ushort(), std::out_of_range);
}

TEST(ByteWriter, WritesBothByteOrdersAndTerminatedStrings) {
    ByteWriter le;
    le.write_ushort(0x0102);
    le.write_uint(0x03040506);
    le.write_string("AB");
    EXPECT_EQ(le.bytes, (std::vector<std::uint8_t>{2, 1, 6, 5, 4, 3, 'A', 'B', 0}));
    ByteWriter be;
    be.little_endian = false;
    be.write_ushort(0x0102);
    be.write_uint(0x03040506);
    EXPECT_EQ(be.bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ExrStream, AReadPastTheEndFailsAndLeavesThePositionForTheNextRead) {
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    const memory_source source{std::span<const std::uint8_t>(bytes)};
    my_exr_stream s(source);
    char out[4];
    EXPECT_TRUE(s.read(out, 3));
    EXPECT_EQ(s.tellg(), 3u);
    EXPECT_THROW(s.read(out, 2), std::out_of_range);
    EXPECT_EQ(s.tellg(), 3u);
    // Seeking past the end is accepted and the next read refuses. Cut to 32 bits, this position
    // would be 0 and the one-byte read would wrongly succeed.
    s.seekg(std::uint64_t(1) << 40);
    EXPECT_EQ(s.tellg(), std::uint64_t(1) << 40);
    EXPECT_THROW(s.read(out, 1), std::out_of_range);
    // The stream stays usable after a throw: three bytes from position 1 end exactly at the
    // buffer's end.
    s.seekg(1);
    EXPECT_TRUE(s.read(out, 3));
    EXPECT_EQ(out[2], 4);
}

} // namespace
} // namespace orvo::image
