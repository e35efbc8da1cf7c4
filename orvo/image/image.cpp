// The record itself: constructors, ownership, pixel accessors and channel conversion.
#include "orvo/image/image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <new>
#include <utility>

#include "orvo/core/logger.h"

namespace orvo::image {

namespace {

// Truncation toward zero keeping the low 8 bits; values without an integer meaning give 0.
std::uint8_t low_byte(float v) {
    if (!(std::fabs(v) < 2147483648.0f))
        return 0;
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(v));
}

// Buffers from this size on are mappings of their own; smaller ones come from the heap, which keeps
// and reuses them itself.
constexpr std::uint64_t k_mapped_from = std::uint64_t(4) << 20;
constexpr std::uint64_t k_huge_page = std::uint64_t(2) << 20;

// The last large buffer released, kept for the next one. Never destroyed: records may outlive
// static destruction.
struct spare_slot {
    std::mutex lock;
    std::uint8_t* data = nullptr;
    std::uint64_t bytes = 0;
};
spare_slot& spare() {
    static spare_slot* slot = new spare_slot;
    return *slot;
}

// The kept buffer and its length, taken out of the slot; null when none is kept.
std::pair<std::uint8_t*, std::uint64_t> take_spare() {
    spare_slot& s = spare();
    const std::lock_guard<std::mutex> guard(s.lock);
    return {std::exchange(s.data, nullptr), std::exchange(s.bytes, 0)};
}

// Huge pages where the system grants them: a first touch then faults 2 MiB at a time.
void want_huge_pages(std::uint8_t* at, std::uint64_t bytes) {
    if (bytes != 0)
        madvise(at, bytes, MADV_HUGEPAGE);
}

std::uint8_t* map_fresh(std::uint64_t bytes) {
    void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    auto* p = static_cast<std::uint8_t*>(at);
    want_huge_pages(p, bytes);
    return p;
}

// `bytes` is a multiple of the huge page. The kept buffer is trimmed or grown to it when there is
// one; its pages that the system has not taken back are reused as they are. `present` is the length
// of the part that comes from the kept buffer.
std::uint8_t* map_pixels(std::uint64_t bytes, std::uint64_t& present) {
    present = 0;
    const auto [kept, kept_bytes] = take_spare();
    if (!kept)
        return map_fresh(bytes);
    if (kept_bytes >= bytes) {
        if (kept_bytes > bytes)
            munmap(kept + bytes, kept_bytes - bytes);
        present = bytes;
        return kept;
    }
    void* grown = mremap(kept, kept_bytes, bytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) {
        munmap(kept, kept_bytes);
        return map_fresh(bytes);
    }
    auto* p = static_cast<std::uint8_t*>(grown);
    want_huge_pages(p + kept_bytes, bytes - kept_bytes);
    present = kept_bytes;
    return p;
}

// Keeps the buffer for the next large one; its pages may be taken back under memory pressure.
void keep_or_unmap(std::uint8_t* data, std::uint64_t bytes) {
    madvise(data, bytes, MADV_FREE);
    std::uint8_t* old = nullptr;
    std::uint64_t old_bytes = 0;
    {
        spare_slot& s = spare();
        const std::lock_guard<std::mutex> guard(s.lock);
        old = std::exchange(s.data, data);
        old_bytes = std::exchange(s.bytes, bytes);
    }
    if (old)
        munmap(old, old_bytes);
}

} // namespace

pixel_storage::pixel_storage(std::uint64_t bytes) {
    if (bytes < k_mapped_from) {
        data_ = new std::uint8_t[bytes ? bytes : 1];
        return;
    }
    const std::uint64_t rounded = (bytes + k_huge_page - 1) / k_huge_page * k_huge_page;
    data_ = map_pixels(rounded, present_);
    mapped_ = rounded;
}

pixel_storage::pixel_storage(pixel_storage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), mapped_(std::exchange(other.mapped_, 0)),
      present_(std::exchange(other.present_, 0)) {}

pixel_storage& pixel_storage::operator=(pixel_storage&& other) noexcept {
    if (this != &other) {
        reset();
        data_ = std::exchange(other.data_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        present_ = std::exchange(other.present_, 0);
    }
    return *this;
}

void pixel_storage::reset() noexcept {
    if (!data_)
        return;
    if (mapped_)
        keep_or_unmap(data_, mapped_);
    else
        delete[] data_;
    data_ = nullptr;
    mapped_ = 0;
    present_ = 0;
}

void pixel_storage::prefault(std::uint8_t* at, std::uint64_t bytes) noexcept {
    if (!mapped_ || at < data_ || at + bytes > data_ + mapped_)
        return;
    // Pages kept from an earlier picture are there already.
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(data_);
    const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = std::max(reinterpret_cast<std::uintptr_t>(at), base + present_);
    const std::uintptr_t first = (from + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(at) + bytes) / page * page;
    if (end <= first)
        return;
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    if (first <= base + present_)
        present_ = end - base;
}

void pixel_storage::drop_spare() noexcept {
    const auto [old, old_bytes] = take_spare();
    if (old)
        munmap(old, old_bytes);
}

void apple_convert_rgb_to_rgba_8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                                 std::uint32_t height) {
    const std::uint64_t n = std::uint64_t(width) * height;
    for (std::uint64_t i = 0; i < n; ++i) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
        src += 3;
        dst += 4;
    }
}

image::image(std::uint16_t w, std::uint16_t h, std::uint8_t c, const glm::vec3& colour) {
    DEBUG_ASSERT(c <= 4, core::OrvoModule, "image: the fill colour has four channels at most");
    const std::uint8_t pattern[4] = {low_byte(colour.r), low_byte(colour.g), low_byte(colour.b), 255};
    const std::uint64_t count = std::uint64_t(w) * h;
    std::uint8_t* out = allocate_pixels(count * c);
    for (std::uint64_t i = 0; i < count; ++i)
        for (std::uint8_t k = 0; k < c; ++k)
            *out++ = k < 4 ? pattern[k] : 255;
    width = w;
    height = h;
    channels = c;
}

image::image(std::uint16_t w, std::uint16_t h, std::uint8_t c, const std::uint8_t* data) {
    const std::uint64_t bytes = std::uint64_t(w) * h * c;
    std::uint8_t* out = allocate_pixels(bytes);
    if (bytes)
        std::memcpy(out, data, bytes);
    width = w;
    height = h;
    channels = c;
}

image::image(std::uint16_t w, std::uint16_t h, std::uint8_t c, std::uint8_t* data, bool wrap) {
    if (wrap) {
        pixels = data;
        owns_pixels = false;
    } else {
        const std::uint64_t bytes = std::uint64_t(w) * h * c;
        std::uint8_t* out = allocate_pixels(bytes);
        if (bytes)
            std::memcpy(out, data, bytes);
    }
    width = w;
    height = h;
    channels = c;
}

image::image(std::uint8_t* data, std::uint32_t size, std::uint8_t c) {
    channels = c;
    load(data, size, c);
}

image::image(const std::string& path) { load(path); }

image::~image() = default;

image::image(image&& other) noexcept { *this = std::move(other); }

image& image::operator=(image&& other) noexcept {
    if (this == &other)
        return *this;
    icc_bytes = std::move(other.icc_bytes);
    icc_name = std::move(other.icc_name);
    storage_ = std::move(other.storage_);
    pixels = other.pixels;
    width = other.width;
    height = other.height;
    channels = other.channels;
    bits_per_channel = other.bits_per_channel;
    owns_pixels = other.owns_pixels;
    format = other.format;
    refused_width = other.refused_width;
    refused_height = other.refused_height;
    incomplete = other.incomplete;
    other.icc_bytes.clear();
    other.icc_name.clear();
    other.pixels = nullptr;
    other.width = other.height = 0;
    other.channels = 0;
    other.bits_per_channel = 8;
    other.owns_pixels = true;
    other.refused_width = other.refused_height = 0;
    other.incomplete = false;
    return *this;
}

std::uint8_t* image::allocate_pixels(std::uint64_t bytes) {
    // The old buffer goes first, so that a large one is reused for the new picture.
    storage_.reset();
    pixels = nullptr;
    storage_ = pixel_storage(bytes);
    pixels = storage_.get();
    owns_pixels = true;
    return pixels;
}

void image::release_pixels() {
    storage_.reset();
    pixels = nullptr;
    owns_pixels = true;
}

void image::clear_picture() {
    release_pixels();
    width = height = 0;
    bits_per_channel = 8;
    incomplete = false;
    icc_bytes.clear();
    icc_name.clear();
}

void image::reset_for_load() {
    // The channel count stays: the memory constructor sets it before it loads.
    clear_picture();
    refused_width = refused_height = 0;
}

bool image::settle_load(bool loaded) {
    if (loaded)
        return true;
    // A reader may have set the size or the channels, or kept pixels, before it gave up. The size
    // refusal stays: it tells why the load failed.
    clear_picture();
    channels = 0;
    return false;
}

glm::vec3 image::get_pixel(std::uint32_t x, std::uint32_t y) const {
    if (x >= width || y >= height || !pixels)
        return glm::vec3(0.0f);
    const std::uint8_t* p = pixels + (std::uint64_t(y) * width + x) * channels;
    return glm::vec3(p[0], p[1], p[2]);
}

void image::set_pixel(std::uint32_t x, std::uint32_t y, const glm::vec3& colour) {
    if (x >= width || y >= height || !pixels)
        return;
    std::uint8_t* p = pixels + (std::uint64_t(y) * width + x) * channels;
    p[0] = low_byte(colour.r);
    p[1] = low_byte(colour.g);
    p[2] = low_byte(colour.b);
}

void image::copy_pixel(std::uint8_t& out, float in) {
    const float clamped = in < 0.0f ? 0.0f : (in > 1.0f ? 1.0f : in);
    out = static_cast<std::uint8_t>(std::lroundf(clamped * 255.0f));
}

template <>
void image::convert_image_parallel<unsigned char, unsigned char>(std::uint32_t width, std::uint32_t height,
                                                                 const unsigned char* src, std::uint8_t sc,
                                                                 unsigned char* dst, std::uint8_t dc,
                                                                 std::uint32_t first, std::uint32_t last,
                                                                 bool flip_vertical, bool reverse_channels) {
    if (width == 0)
        return;
    for (std::uint64_t p = first; p < last; ++p) {
        const std::uint64_t x = p % width;
        const std::uint64_t y = p / width;
        const std::uint64_t row = flip_vertical ? height - 1 - y : y;
        const std::uint64_t s = std::uint64_t(sc) * (row * width + x);
        const std::uint64_t d = std::uint64_t(dc) * p;
        for (int k = 0; k < 3; ++k)
            copy_pixel(dst[d + k], src[reverse_channels ? s + sc - 1 - k : s + k]);
        if (dc == 4) {
            if (sc == 4)
                copy_pixel(dst[d + 3], src[reverse_channels ? s : s + 3]);
            else
                dst[d + 3] = 255;
        }
    }
}

template <>
bool image::convert<unsigned char, unsigned char>(std::uint32_t width, std::uint32_t height, const unsigned char* src,
                                                  std::uint8_t sc, unsigned char* dst, std::uint8_t dc,
                                                  bool flip_vertical, bool reverse_channels) {
    DEBUG_ASSERT((sc == 3 || sc == 4) && (dc == 3 || dc == 4), core::OrvoModule, "convert: channel counts are 3 or 4");
    if (sc == 3 && dc == 4 && !flip_vertical && !reverse_channels) {
        apple_convert_rgb_to_rgba_8(src, dst, width, height);
        return true;
    }
    // Pixel indices are 32-bit: 65535 x 65535 fits.
    const std::uint64_t n = std::uint64_t(width) * height;
    std::future<void> tasks[8];
    for (std::uint64_t i = 0; i < 8; ++i) {
        const auto first = static_cast<std::uint32_t>(i * n / 8);
        const auto last = static_cast<std::uint32_t>((i + 1) * n / 8);
        tasks[i] = std::async(std::launch::async, [=] {
            convert_image_parallel<unsigned char, unsigned char>(width, height, src, sc, dst, dc, first, last,
                                                                 flip_vertical, reverse_channels);
        });
    }
    for (auto& t : tasks)
        t.get();
    return true;
}

} // namespace orvo::image
