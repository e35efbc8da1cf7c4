// TIFF reader over libtiff, reading through a byte source only what libtiff asks for. 16-bit RGB
// strips keep their 16 bits (in the order B, G, R, A); everything else goes through libtiff's RGBA
// decoder. Alpha is shown as stored; an extra sample that is not alpha, opaque. A stated tile beyond
// the picture's tile grid, or a layout not shown as the file means, is refused before decoding.
#include "orvo/image/image.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

#include "orvo/core/logger.h"
#include "orvo/image/reader_sources.h"
#include "orvo/image/tiff_builtin_layout.h"
#include "orvo/image/tiff_tile_bound.h"

namespace orvo::image {

namespace {

// Read-only client stream over the source.
struct tiff_stream {
    const byte_source& source;
    std::uint64_t size;
    std::uint64_t pos = 0;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<tiff_stream*>(h);
    if (n <= 0 || m->pos >= m->size)
        return 0;
    const std::int64_t got = m->source.read_at(m->pos, {static_cast<std::uint8_t*>(buf), std::size_t(n)});
    if (got < 0)
        return -1;
    m->pos += std::uint64_t(got);
    return static_cast<tmsize_t>(got);
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<tiff_stream*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = m->pos;
    else if (whence == SEEK_END)
        base = m->size;
    // Offsets are unsigned; a negative relative move arrives wrapped and wraps back here.
    const std::uint64_t to = base + off;
    if (to > m->size)
        return static_cast<toff_t>(-1);
    m->pos = to;
    return m->pos;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<tiff_stream*>(h)->size; }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

struct tiff_closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct tiff_options_freer {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Counts the errors libtiff reports for one handle: a decoder may report damaged data and still
// deliver its rows. The message then goes on to libtiff's usual handler.
int count_error(TIFF*, void* user, const char*, const char*, va_list) {
    ++*static_cast<int*>(user);
    return 0;
}
struct tiff_freer {
    void operator()(void* p) const { _TIFFfree(p); }
};

bool read_rgb16(TIFF* tif, image& img, std::uint32_t w, std::uint32_t h, std::uint16_t spp, std::uint16_t planar,
                bool alpha) {
    const tmsize_t line = TIFFScanlineSize(tif);
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    const std::uint16_t planes = alpha ? 4 : 3;
    const std::uint64_t needed = std::uint64_t(w) * 2 * (separate ? 1 : spp);
    if (line < 1 || std::uint64_t(line) < needed)
        return false;
    std::unique_ptr<void, tiff_freer> buf(_TIFFmalloc(line));
    if (!buf)
        return false;
    auto* out = reinterpret_cast<std::uint16_t*>(img.allocate_pixels(std::uint64_t(w) * h * 4 * 2));
    const auto* samples = static_cast<const std::uint16_t*>(buf.get());
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint16_t* row = out + std::uint64_t(y) * w * 4;
        if (separate) {
            for (std::uint16_t plane = 0; plane < planes; ++plane) {
                if (TIFFReadScanline(tif, buf.get(), y, plane) != 1)
                    return false;
                const unsigned at = plane == 3 ? 3 : 2 - plane;
                for (std::uint32_t x = 0; x < w; ++x)
                    row[std::uint64_t(x) * 4 + at] = samples[x];
            }
        } else {
            if (TIFFReadScanline(tif, buf.get(), y, 0) != 1)
                return false;
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint16_t* s = samples + std::uint64_t(x) * spp;
                row[std::uint64_t(x) * 4 + 0] = s[2];
                row[std::uint64_t(x) * 4 + 1] = s[1];
                row[std::uint64_t(x) * 4 + 2] = s[0];
                if (alpha)
                    row[std::uint64_t(x) * 4 + 3] = s[3];
            }
        }
        if (!alpha)
            for (std::uint32_t x = 0; x < w; ++x)
                row[std::uint64_t(x) * 4 + 3] = 65535;
    }
    img.bits_per_channel = 16;
    return true;
}

// libtiff's RGBA decoder multiplies unassociated alpha into the colours; the file's first extra
// sample is taken as associated alpha instead, so that the colours arrive as stored.
bool keep_colours_as_stored(TIFF* tif) {
    std::uint16_t n = 0;
    const std::uint16_t* kinds = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &n, &kinds) || n == 0 || !kinds || kinds[0] != EXTRASAMPLE_UNASSALPHA)
        return true;
    std::vector<std::uint16_t> associated(kinds, kinds + n);
    associated[0] = EXTRASAMPLE_ASSOCALPHA;
    return TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, n, associated.data()) == 1;
}

bool read_rgba8(TIFF* tif, image& img, std::uint32_t w, std::uint32_t h, bool alpha) {
    if (!keep_colours_as_stored(tif))
        return false;
    const std::uint64_t count = std::uint64_t(w) * h;
    std::unique_ptr<void, tiff_freer> raster(_TIFFmalloc(static_cast<tmsize_t>(count * 4)));
    if (!raster)
        return false;
    auto* words = static_cast<std::uint32_t*>(raster.get());
    if (!TIFFReadRGBAImageOriented(tif, w, h, words, ORIENTATION_TOPLEFT, 1))
        return false;
    std::uint8_t* out = img.allocate_pixels(count * 4);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t v = words[i];
        out[i * 4 + 0] = std::uint8_t(v);
        out[i * 4 + 1] = std::uint8_t(v >> 8);
        out[i * 4 + 2] = std::uint8_t(v >> 16);
        out[i * 4 + 3] = alpha ? std::uint8_t(v >> 24) : 255;
    }
    img.bits_per_channel = 8;
    return true;
}

} // namespace

bool read_tiff(image& img, const byte_source& source) {
    tiff_stream stream{source, source.size()};
    int errors = 0;
    const std::unique_ptr<TIFFOpenOptions, tiff_options_freer> options(TIFFOpenOptionsAlloc());
    if (options)
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), count_error, &errors);
    std::unique_ptr<TIFF, tiff_closer> tif(TIFFClientOpenExt("source", "rm", &stream, tiff_read, tiff_write, tiff_seek,
                                                             tiff_close, tiff_size, tiff_map, tiff_unmap,
                                                             options.get()));
    if (!tif) {
        core::log()->error("load_tiff: not a TIFF file libtiff opens ({} bytes)", stream.size);
        return false;
    }
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    if (w < 1 || h < 1) {
        core::log()->error("load_tiff: image size {}x{}", w, h);
        return false;
    }
    if (w > 65535 || h > 65535 || std::uint64_t(w) * h > k_max_decoded_pixels) {
        img.note_size_refusal(w, h);
        core::log()->error("load_tiff: image size outside the limits ({}x{})", w, h);
        return false;
    }
    std::uint16_t bits = 8, spp = 3, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG,
                  compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp))
        spp = 3;
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = PHOTOMETRIC_RGB;

    // Uncompressed samples must all be in the file.
    const std::uint64_t raw = std::uint64_t(w) * h * spp * bits / 8;
    if (compression == COMPRESSION_NONE && raw > stream.size) {
        core::log()->error("load_tiff: pixel data shorter than the header claims ({}x{}, {} bytes)", w, h, stream.size);
        return false;
    }
    // Judged from the directory alone, before a block is read.
    if (const std::optional<std::string> why = stated_tile_refusal(tif.get())) {
        core::log()->error("load_tiff: {}", *why);
        return false;
    }
    const tiff_layout layout = read_tiff_layout(tif.get());
    if (const std::optional<std::string> why = builtin_tiff_refusal(layout)) {
        core::log()->error("load_tiff: {}", *why);
        return false;
    }

    // libtiff's RGBA decoder covers tiles, palettes, grey and other photometrics, in 8 bits.
    const bool rgb16 = bits == 16 && photometric == PHOTOMETRIC_RGB && !layout.tiled;
    const bool ok = rgb16 ? read_rgb16(tif.get(), img, w, h, spp, planar, layout.alpha())
                          : read_rgba8(tif.get(), img, w, h, layout.alpha());
    if (!ok) {
        core::log()->error("load_tiff: cannot decode the image ({}x{}, {} bits, {} samples)", w, h, bits, spp);
        return false;
    }
    img.channels = 4;
    img.width = static_cast<std::uint16_t>(w);
    img.height = static_cast<std::uint16_t>(h);
    if (errors > 0) {
        img.incomplete = true;
        core::log()->warn("load_tiff: the picture shows only what could be decoded ({} errors from libtiff)", errors);
    }
    img.format = ImageFileFormat::tiff;
    return true;
}

bool image::load_tiff(ByteReader& r) {
    return read_tiff(*this, memory_source({r.data + r.pos, std::size_t(r.remaining())}));
}

} // namespace orvo::image
