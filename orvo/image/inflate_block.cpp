/*
 * Inflates a zlib stream in up to two attempts: libdeflate decodes straight into the caller's
 * span, and if that fails or can't be tried, zlib decodes in a loop that tells a short input from
 * a damaged one. On top of this, the stored-bytes variant decides how much of a block to read
 * first. The decoders and scratch buffers live in one heap state that each call changes, so calls
 * on one object must not overlap.
 */
#include "orvo/image/inflate_block.h"

#include <algorithm>
#include <array>

#include <libdeflate.h>
#include <zlib.h>

namespace orvo::image {

struct block_inflater::state {
    libdeflate_decompressor* fast = libdeflate_alloc_decompressor();
    z_stream z{};
    bool z_ready = false;
    std::array<std::uint8_t, std::size_t(32) << 10> surplus{};
    byte_buffer stored;

    ~state() {
        if (fast)
            libdeflate_free_decompressor(fast);
        if (z_ready)
            inflateEnd(&z);
    }

    bool reset() {
        if (z_ready)
            return inflateReset(&z) == Z_OK;
        z = z_stream{};
        z_ready = inflateInit(&z) == Z_OK;
        return z_ready;
    }

    // The stream through zlib: `out` first, then the surplus buffer over and over.
    result stream(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        if (!reset())
            return {};
        const std::uint64_t reach = deflate_reach(in.size());
        std::uint64_t given = 0, kept = 0, total = 0;
        for (;;) {
            if (z.avail_in == 0 && given < in.size()) {
                // avail_in is a uInt, commonly 32 bits, so input goes in pieces of at most 1 GiB;
                // 2.5 GiB takes three.
                const std::uint64_t n = std::min<std::uint64_t>(in.size() - given, 1u << 30);
                z.next_in = const_cast<Bytef*>(in.data() + given);
                z.avail_in = uInt(n);
                given += n;
            }
            // With a 100-byte `out` and a 150-byte stream, the first pass fills `out`, the next
            // puts 50 bytes in surplus, and total ends at 150 while kept stays 100.
            const bool into_out = kept < out.size();
            std::uint8_t* to = into_out ? out.data() + kept : surplus.data();
            const std::uint64_t room =
                into_out ? std::min<std::uint64_t>(out.size() - kept, 1u << 30) : std::uint64_t(surplus.size());
            z.next_out = to;
            z.avail_out = uInt(room);
            const int r = ::inflate(&z, Z_NO_FLUSH);
            const std::uint64_t made = room - z.avail_out;
            total += made;
            if (into_out)
                kept += made;
            if (r == Z_STREAM_END)
                return {outcome::whole, total};
            if (total > reach)
                return {outcome::damaged, total};
            // Z_BUF_ERROR means no progress was possible; only with all input handed over and used
            // up does that prove the stream is cut short. Otherwise the loop goes round with fresh
            // input or room.
            if (r == Z_BUF_ERROR && z.avail_in == 0 && given == in.size())
                return {outcome::short_in, total};
            if (r != Z_OK && r != Z_BUF_ERROR)
                return {outcome::damaged, total};
        }
    }
};

// These are defined here because unique_ptr needs the complete state type to destroy it. A
// moved-from object holds no state and must be assigned to before it inflates again.
block_inflater::block_inflater() : state_(std::make_unique<state>()) {}
block_inflater::block_inflater(block_inflater&&) noexcept = default;
block_inflater& block_inflater::operator=(block_inflater&&) noexcept = default;
block_inflater::~block_inflater() = default;

block_inflater::result block_inflater::inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    // Most streams fit `out`: one pass, which checks the checksum. Any other answer (a stream
    // longer than `out`, bytes that end too soon, damage) is settled by the streaming inflate.
    if (state_->fast && !out.empty()) {
        std::size_t made = 0;
        if (libdeflate_zlib_decompress(state_->fast, in.data(), in.size(), out.data(), out.size(), &made) ==
            LIBDEFLATE_SUCCESS)
            return {outcome::whole, made};
    }
    return state_->stream(in, out);
}

block_inflater::result block_inflater::inflate_stored(std::uint64_t count, std::uint64_t block_bytes,
                                                      std::span<std::uint8_t> out,
                                                      const std::function<bool(std::span<std::uint8_t>)>& read) {
    // For block_bytes 64000 the bound is 73024: a count of 100000 reads 73024 bytes first, a count
    // of 5000 reads all 5000.
    std::uint64_t n = std::min(count, deflate_stream_bound(block_bytes));
    for (;;) {
        state_->stored.resize(n);
        if (!read(state_->stored))
            return {};
        const result r = inflate(state_->stored, out);
        if (r.what != outcome::short_in || n == count)
            return r;
        // The second pass reads from the block's start again, now in full, and n == count makes it
        // the last.
        n = count;
    }
}

} // namespace orvo::image
