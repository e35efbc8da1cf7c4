/*
 * Turns a loaded picture into four-channel bytes plus the matching texture format. The record is
 * checked first, then either its own buffer is handed out or the pixels are expanded into the
 * caller's scratch vector. The sample width picks the element type and the opaque value, and the
 * channel count picks the template instance that does the copying.
 */
#include "standalone/picture_pixels.h"

namespace hyc {

namespace {

using pf = orvo::system::texture::pixel_format;

// Blue-first records of the built-in readers.
bool blue_first(const orvo::image::image& img) {
    return img.format == orvo::image::ImageFileFormat::exr ||
           (img.format == orvo::image::ImageFileFormat::tiff && img.bits_per_channel == 16);
}

// `count` pixels of N samples of T to RGBA: grey (and grey + alpha) in all three colour channels, a
// missing alpha opaque; red and blue exchanged when `swap`.
template <typename T, unsigned N>
void to_rgba(const T* src, T* dst, std::size_t count, T opaque, bool swap) {
    // Grey records have no blue sample to exchange, so swap has an effect only from three channels
    // up.
    const unsigned r = swap && N >= 3 ? 2 : 0;
    const unsigned b = swap && N >= 3 ? 0 : 2;
    for (std::size_t i = 0; i < count; ++i, src += N, dst += 4) {
        if constexpr (N <= 2) {
            dst[0] = dst[1] = dst[2] = src[0];
            dst[3] = N == 2 ? src[N - 1] : opaque;
        } else {
            dst[0] = src[r];
            dst[1] = src[1];
            dst[2] = src[b];
            dst[3] = N == 4 ? src[N - 1] : opaque;
        }
    }
}

// Maps the run-time channel count to a compiled loop. count is in pixels, not bytes, and default
// stands for four channels because picture_rgba has already rejected counts outside 1..4.
template <typename T>
void to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::size_t count, unsigned channels, T opaque, bool swap) {
    const T* s = reinterpret_cast<const T*>(src);
    T* d = reinterpret_cast<T*>(dst);
    switch (channels) {
    case 1: to_rgba<T, 1>(s, d, count, opaque, swap); break;
    case 2: to_rgba<T, 2>(s, d, count, opaque, swap); break;
    case 3: to_rgba<T, 3>(s, d, count, opaque, swap); break;
    default: to_rgba<T, 4>(s, d, count, opaque, swap); break;
    }
}

} // namespace

picture_upload picture_rgba(const orvo::image::image& img, std::vector<std::uint8_t>& scratch) {
    const std::uint32_t w = img.get_width();
    const std::uint32_t h = img.get_height();
    const std::uint32_t channels = img.channels;
    const std::uint32_t bits = img.bits_per_channel;
    if (w == 0 || h == 0 || img.get_pixels() == nullptr || channels < 1 || channels > 4 ||
        (bits != 8 && bits != 16 && bits != 32)) {
        return {};
    }
    const pf format = bits == 8 ? pf::rgba8_unorm : (bits == 16 ? pf::rgba16_unorm : pf::rgba32_float);
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
    const std::size_t pixel_count = static_cast<std::size_t>(w) * h;
    const std::size_t rgba_bytes = pixel_count * 4 * (bits / 8);
    const bool swap = blue_first(img);
    // The span points into img and scratch stays untouched, so img must outlive the use of the
    // result.
    if (channels == 4 && !swap) {
        return {{img.get_pixels(), rgba_bytes}, format};
    }

    // The result views this vector, so resizing or reusing scratch for another picture invalidates
    // it. A 2 x 1 picture of 16-bit samples needs 2 * 4 * 2 = 16 bytes.
    scratch.resize(rgba_bytes);
    const std::uint8_t* src = img.get_pixels();
    if (bits == 8 && channels == 3 && !swap) {
        orvo::image::image::convert<unsigned char, unsigned char>(w, h, src, 3, scratch.data(), 4, false, false);
    } else if (bits == 8) {
        to_rgba<std::uint8_t>(src, scratch.data(), pixel_count, channels, 255, swap);
    } else if (bits == 16) {
        to_rgba<std::uint16_t>(src, scratch.data(), pixel_count, channels, 65535, swap);
    } else {
        to_rgba<float>(src, scratch.data(), pixel_count, channels, 1.0f, swap);
    }
    return {{scratch.data(), rgba_bytes}, format};
}

int picture_unorm_bits(pf format) { return format == pf::rgba8_unorm ? 8 : (format == pf::rgba16_unorm ? 16 : 0); }

} // namespace hyc
