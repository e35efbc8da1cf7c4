// Bulk copies of large pixel buffers: split over up to four short-lived threads, with or without
// streaming (cache-bypassing) stores. Buffers must not overlap. Any thread may call them; the chunk
// jobs' futures live in orvo::core::g_tp while a call runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::core::utils {

// Below this many bytes memcpy_mt copies on the calling thread.
inline constexpr std::size_t memcpy_mt_threshold = 3u << 20;

// Copies exactly len bytes. From memcpy_mt_threshold on, the copy is split over
// min(threads, hardware threads, 4) threads named "memcpy_mt::worker" (when that is 2 or more), the
// last chunk taking the remainder. Returns once every chunk job in the shared pool is done,
// including another caller's; an exception of a job is rethrown here.
void memcpy_mt(std::uint8_t* dst, const std::uint8_t* src, std::size_t len, std::uint32_t threads);

// Copies exactly len bytes with memcpy_sse2, split over min(threads, 4) threads named
// "memcpy_mt_sse2::worker" when threads is 2 or more, whatever the length.
void memcpy_mt_sse2(std::uint8_t* dst, const std::uint8_t* src, std::size_t len, std::uint32_t threads);

// The number of chunk jobs memcpy_mt uses for len and threads (1: the calling thread copies).
std::uint32_t memcpy_mt_chunks(std::size_t len, std::uint32_t threads);

} // namespace orvo::core::utils

namespace orvo::core {

// Copies exactly len bytes, any alignment: the bytes up to the destination's next 16-byte boundary
// and the tail below one 128-byte block with memcpy, the blocks between with streaming stores
// (unaligned loads where the source is not aligned), then a store fence.
void memcpy_sse2(void* dst, const void* src, std::size_t len);

// Copies only the first len / 4 bytes (a byte move of len >> 2), not len bytes: not a full copy,
// and nothing may use it as one.
void memcpy_movsd(void* dst, const void* src, std::size_t len);

} // namespace orvo::core
