// The one inflate of a TIFF block's zlib stream, for every route that reads deflate data: the
// stream is inflated to its end and its Adler-32 checked, whatever the caller keeps of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

struct libdeflate_decompressor;

namespace orvo::image {

// Bytes that a buffer grown by resize() leaves as they were: a decode writes every byte it keeps.
template <typename T>
struct uninitialised_allocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = uninitialised_allocator<U>;
    };
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using byte_buffer = std::vector<std::uint8_t, uninitialised_allocator<std::uint8_t>>;

// The most bytes `count` stored bytes of deflate data inflate to: one 258-byte match takes at
// least two bits, so no stream exceeds 1032 to 1, plus room for a stream's header and checksum.
constexpr std::uint64_t deflate_reach(std::uint64_t count) { return count * 1032 + 1024; }

// The longest stream, with its headers, that inflates to `bytes` alone: stored blocks of at least
// 16 KiB cost 5 bytes each.
constexpr std::uint64_t deflate_stream_bound(std::uint64_t bytes) { return bytes + bytes / 8 + 1024; }

class block_inflater {
public:
    enum class outcome {
        whole,    // the stream ends within the bytes given and its checksum is right
        short_in, // the bytes given end before the stream does
        damaged,  // anything else: bad data, a wrong checksum, a stream longer than deflate reaches
    };
    struct result {
        outcome what = outcome::damaged;
        std::uint64_t size = 0; // the bytes the whole stream inflates to
    };

    block_inflater();
    block_inflater(block_inflater&&) noexcept;
    block_inflater& operator=(block_inflater&&) noexcept;
    ~block_inflater();

    // Inflates the zlib stream that starts `in` to its end: its first out.size() bytes (fewer
    // when it is shorter) go to `out`, the rest is inflated through a small buffer and dropped, so
    // that a block padded past the rows it holds is checked to its end at no more memory. The
    // bytes of `in` past the stream's end are ignored.
    result inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

    // The same for a block of `count` stored bytes, which `read` fills from the block's start into
    // the span it is given (false when it cannot). The bytes past the longest stream of
    // `block_bytes` are read only when the stream goes on past them, so that a byte count larger
    // than the block's stream costs no more reading.
    result inflate_stored(std::uint64_t count, std::uint64_t block_bytes, std::span<std::uint8_t> out,
                          const std::function<bool(std::span<std::uint8_t>)>& read);

private:
    struct state;
    std::unique_ptr<state> state_;
};

} // namespace orvo::image
