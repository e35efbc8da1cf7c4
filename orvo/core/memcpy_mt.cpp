/*
 * Copies memory on the calling thread or split over several async jobs. The two multi-threaded
 * entry points choose a job count and pass run_split a copy routine; it cuts the range into
 * adjacent chunks, starts one job for each and returns after they have finished. Jobs are kept in
 * the shared g_tp.futures list, whose mutex is held for the whole split, so concurrent splits run
 * one after another.
 */
#include "orvo/core/memcpy_mt.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <future>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvo/core/async_pool.h"
#include "orvo/core/utils.h"

namespace orvo::core {
namespace {

using copy_fn = void (*)(void*, const void*, std::size_t);

void plain_copy(void* dst, const void* src, std::size_t len) {
    if (len)
        std::memcpy(dst, src, len);
}

// Chunk i of count over len bytes: q = len / count bytes each, the last one with the remainder.
void run_split(std::uint8_t* dst, const std::uint8_t* src, std::size_t len, std::uint32_t count,
               const char* thread_name, copy_fn copy) {
    // With len 10 and count 4, q is 2 and the chunks are 2, 2, 2 and 4 bytes. count must not be 0;
    // both callers pass at least 2.
    const std::size_t q = len / count;
    std::lock_guard lock(g_tp.futures_mutex);
    try {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t begin = i * q;
            const std::size_t end = i + 1 == count ? len : begin + q;
            g_tp.futures.push_back(std::async(std::launch::async, [=] {
                utils::set_thread_name(thread_name);
                copy(dst + begin, src + begin, end - begin);
            }));
        }
    } catch (...) {
        // A thread that could not start: the jobs already running are waited for below; the
        // failure is rethrown after them.
        std::exception_ptr failed = std::current_exception();
        // The jobs hold bare pointers into the caller's buffers, so they must end before the
        // exception leaves and the caller can free them.
        for (auto& f : g_tp.futures)
            f.wait();
        g_tp.futures.clear();
        std::rethrow_exception(failed);
    }
    std::exception_ptr failed;
    // Each future is collected even after a failure, and the first exception is the one rethrown.
    for (auto& f : g_tp.futures) {
        try {
            f.get();
        } catch (...) {
            if (!failed)
                failed = std::current_exception();
        }
    }
    g_tp.futures.clear();
    if (failed)
        std::rethrow_exception(failed);
}

} // namespace

void memcpy_sse2(void* dst, const void* src, std::size_t len) {
    auto* d = static_cast<std::uint8_t*>(dst);
    const auto* s = static_cast<const std::uint8_t*>(src);
#if defined(__SSE2__)
    constexpr std::size_t block = 128;
    // Bytes up to the next 16-byte boundary of the destination, which the streaming stores
    // require. An address ending in hex 5 gives 11; an aligned one gives 16 & 15 = 0.
    const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
    if (len < head + block) {
        plain_copy(d, s, len);
        return;
    }
    plain_copy(d, s, head);
    d += head;
    s += head;
    len -= head;
    // Only the destination was aligned, so the source may still be off and then needs the
    // unaligned load.
    const bool aligned = (reinterpret_cast<std::uintptr_t>(s) & 15) == 0;
    for (std::size_t n = len / block; n > 0; --n) {
        _mm_prefetch(reinterpret_cast<const char*>(s) + 256, _MM_HINT_NTA);
        _mm_prefetch(reinterpret_cast<const char*>(s) + 320, _MM_HINT_NTA);
        const auto* in = reinterpret_cast<const __m128i*>(s);
        auto* out = reinterpret_cast<__m128i*>(d);
        __m128i r[8];
        if (aligned)
            for (int i = 0; i < 8; ++i)
                r[i] = _mm_load_si128(in + i);
        else
            for (int i = 0; i < 8; ++i)
                r[i] = _mm_loadu_si128(in + i);
        for (int i = 0; i < 8; ++i)
            _mm_stream_si128(out + i, r[i]);
        s += block;
        d += block;
    }
    _mm_sfence(); // streaming stores are weakly ordered: make them visible before anyone reads
    plain_copy(d, s, len % block);
#else
    plain_copy(d, s, len);
#endif
}

void memcpy_movsd(void* dst, const void* src, std::size_t len) {
    std::size_t count = len >> 2;
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(count) : : "memory");
#else
    plain_copy(dst, src, count);
#endif
}

namespace utils {

std::uint32_t memcpy_mt_chunks(std::size_t len, std::uint32_t threads) {
    if (len < memcpy_mt_threshold)
        return 1;
    // hardware_concurrency() may return 0 when unknown, which ends as one chunk. Asking for 8
    // threads on 2 cores gives 2.
    const std::uint32_t n = std::min(threads, std::thread::hardware_concurrency());
    return n < 2 ? 1 : std::min(n, 4u);
}

void memcpy_mt(std::uint8_t* dst, const std::uint8_t* src, std::size_t len, std::uint32_t threads) {
    const std::uint32_t count = memcpy_mt_chunks(len, threads);
    if (count < 2) {
        plain_copy(dst, src, len);
        return;
    }
    run_split(dst, src, len, count, "memcpy_mt::worker", plain_copy);
}

void memcpy_mt_sse2(std::uint8_t* dst, const std::uint8_t* src, std::size_t len, std::uint32_t threads) {
    // Unlike memcpy_mt, neither the length nor the core count limits the split here: 6 threads
    // give 4 jobs at any size.
    if (threads < 2) {
        memcpy_sse2(dst, src, len);
        return;
    }
    run_split(dst, src, len, std::min(threads, 4u), "memcpy_mt_sse2::worker", memcpy_sse2);
}

} // namespace utils
} // namespace orvo::core
