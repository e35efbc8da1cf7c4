#include "orvo/image/tiff_blocks.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <span>

#include <Imath/half.h>
#include <tiffio.h>

#include "orvo/core/processors.h"
#include "orvo/core/regular_file.h"
#include "orvo/image/image.h"
#include "orvo/image/bands.h"
#include "orvo/image/inflate_block.h"
#include "orvo/image/tiff_quiet.h"
#include "orvo/image/tiff_tags.h"
#include "orvo/image/tiff_tile_bound.h"

namespace orvo::image {

namespace {

static_assert(std::endian::native == std::endian::little, "the predictors are undone for a little-endian machine");

template <typename T>
void add_across(std::uint8_t* row, std::uint32_t samples, std::uint32_t stride) {
    for (std::uint32_t i = stride; i < samples; ++i) {
        T a, b;
        std::memcpy(&a, row + std::size_t(i) * sizeof(T), sizeof(T));
        std::memcpy(&b, row + std::size_t(i - stride) * sizeof(T), sizeof(T));
        a = T(a + b);
        std::memcpy(row + std::size_t(i) * sizeof(T), &a, sizeof(T));
    }
}

// Samples of B bytes from B planes of their bytes, the most significant plane first.
template <unsigned B>
void interleave_planes(std::uint8_t* out, const std::uint8_t* planes, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
        for (unsigned k = 0; k < B; ++k)
            out[std::uint64_t(i) * B + k] = planes[std::uint64_t(B - 1 - k) * n + i];
}

void swap_bytes(std::uint8_t* data, std::uint64_t samples, unsigned bytes) {
    for (std::uint64_t i = 0; i < samples; ++i)
        std::reverse(data + i * bytes, data + (i + 1) * bytes);
}

} // namespace

struct tiff_blocks::file {
    fs::regular_file_reader reader;
    std::string path;
};

// A thread's buffers, kept between the bands it decodes. Their bytes are not cleared as they grow:
// each band writes all it hands on.
struct tiff_blocks::scratch {
    byte_buffer block, band, row;
    block_inflater inflater;
    tiff_handle tif; // the file through libtiff, for blocks it decodes
};

tiff_blocks::tiff_blocks(tiff_blocks&&) noexcept = default;
tiff_blocks& tiff_blocks::operator=(tiff_blocks&&) noexcept = default;
tiff_blocks::~tiff_blocks() = default;

std::optional<tiff_blocks> tiff_blocks::open(const std::string& path, bool inflate) {
    const tiff_handle tif = open_tiff_quietly(path);
    const std::optional<tiff_tags> tags = read_tiff_tags(tif.get());
    if (!tags || tags->samples == 0)
        return std::nullopt;
    TIFF* t = tif.get();
    tiff_blocks b;
    b.tiled_ = tags->tiled;
    b.compression_ = tags->compression;
    b.deflate_ = inflate;
    b.cmyk_ = tags->cmyk();
    const std::optional<sample_type> type = blocks_sample_type(*tags);
    if (!type)
        return std::nullopt;
    b.type_ = *type;
    if (tags->palette()) {
        // An entry for every index of the bits stored, each 16-bit value to 8 bits rounded down.
        const std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
            return std::nullopt;
        const std::uint32_t entries = 1u << tags->bits;
        b.palette_ = true;
        b.table_.resize(3 * std::size_t(entries));
        for (std::uint32_t i = 0; i < entries; ++i) {
            b.table_[3 * i] = std::uint8_t(red[i] / 257);
            b.table_[3 * i + 1] = std::uint8_t(green[i] / 257);
            b.table_[3 * i + 2] = std::uint8_t(blue[i] / 257);
        }
        b.type_ = sample_type::u8;
    } else if (tags->unpacked_integer() &&
               ((tags->bits != 8 && tags->bits != 16) || tags->min_is_white() || tags->format == SAMPLEFORMAT_INT)) {
        // Inks of fewer than 8 bits are converted in 16 bits, then rounded to bytes.
        b.unpack_.emplace(tags->bits, tags->format == SAMPLEFORMAT_INT, tags->min_is_white(), tags->colour_samples(),
                          tags->cmyk());
    }
    if (b.cmyk_ && tags->samples < 4)
        return std::nullopt;
    b.bits_ = tags->bits;
    b.bytes_ = std::max<unsigned>(tags->bits / 8, 1);
    if (tags->bits % 8 != 0 && !b.unpack_ && !b.palette_)
        return std::nullopt;
    b.predictor_ = tags->predictor;
    b.swapped_ = TIFFIsByteSwapped(t) != 0;
    std::uint16_t fill = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
    b.lsb_first_ = fill == FILLORDER_LSB2MSB;
    b.samples_ = tags->samples;
    b.planes_ = tags->planar == PLANARCONFIG_SEPARATE ? tags->samples : 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &b.width_);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &b.height_);
    if (b.width_ == 0 || b.height_ == 0)
        return std::nullopt;
    std::uint32_t blocks = 0;
    if (b.tiled_) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &b.block_width_);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &b.block_height_);
        if (b.block_width_ == 0 || b.block_height_ == 0)
            return std::nullopt;
        b.across_ = (b.width_ - 1) / b.block_width_ + 1;
        blocks = TIFFNumberOfTiles(t);
    } else {
        std::uint32_t rows = 0;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
        b.block_width_ = b.width_;
        b.block_height_ = std::clamp<std::uint32_t>(rows, 1, b.height_);
        blocks = TIFFNumberOfStrips(t);
    }
    b.bands_ = (b.height_ - 1) / b.block_height_ + 1;
    const std::uint64_t* offsets = nullptr;
    const std::uint64_t* counts = nullptr;
    if (std::uint64_t(blocks) != std::uint64_t(b.bands_) * b.across_ * b.planes_ ||
        !TIFFGetField(t, b.tiled_ ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(t, b.tiled_ ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
        return std::nullopt;
    b.offsets_.assign(offsets, offsets + blocks);
    b.byte_counts_.assign(counts, counts + blocks);
    b.file_ = std::make_unique<file>();
    b.file_->path = path;
    if (b.file_->reader.open(path) != fs::file_refusal::none)
        return std::nullopt;
    b.file_size_ = b.file_->reader.size();
    return b;
}

// Reads the block's bytes and inflates them to the end of their stream, whose checksum is checked;
// at least `bytes` must come out. A tile holds no more than the scratch block; a strip may hold
// more rows than it gives (a writer padded it to its stated rows, or further), and those are
// inflated, checked and dropped.
bool tiff_blocks::inflate_block(std::uint32_t index, std::uint64_t bytes, scratch& s) const {
    const std::uint64_t at = offsets_[index], count = byte_counts_[index];
    if (count < 2 || at > file_size_ || count > file_size_ - at)
        return false;
    const block_inflater::result r =
        s.inflater.inflate_stored(count, s.block.size(), s.block, [&](std::span<std::uint8_t> stored) {
            if (file_->reader.read_at(at, stored) != std::int64_t(stored.size()))
                return false;
            if (lsb_first_)
                TIFFReverseBits(stored.data(), tmsize_t(stored.size()));
            return true;
        });
    return r.what == block_inflater::outcome::whole && r.size >= bytes && (!tiled_ || r.size <= s.block.size());
}

// Has libtiff decode the first `bytes` of block `index` (the rows of it that lie in the picture)
// into the scratch block, which is never larger than the block's stored bytes can decode to, nor
// than the pixel budget for a coding without a bound.
bool tiff_blocks::libtiff_block(std::uint32_t index, std::uint64_t bytes, scratch& s) const {
    const std::uint64_t at = offsets_[index], count = byte_counts_[index];
    const std::uint64_t row_bytes = stored_row_bytes(block_width_ * (planes_ == 1 ? samples_ : 1));
    if (at > file_size_ || count > file_size_ - at)
        return false;
    // A coding without a bound is held to the pixel budget alone.
    const std::optional<std::uint64_t> reach = decoded_reach(compression_, count, row_bytes);
    if (reach ? bytes > *reach : bytes / row_bytes * block_width_ > k_max_decoded_pixels)
        return false;
    s.block.resize(bytes);
    // libtiff's CCITT decoders take a code that ends the block early as the whole block, and leave
    // its other rows as they were: they are zeros, as in the library's read.
    if (compression_ == COMPRESSION_CCITTRLE || compression_ == COMPRESSION_CCITTRLEW ||
        compression_ == COMPRESSION_CCITTFAX3 || compression_ == COMPRESSION_CCITTFAX4)
        std::fill(s.block.begin(), s.block.end(), std::uint8_t(0));
    if (!s.tif && !(s.tif = open_tiff_quietly(file_->path)))
        return false;
    const tmsize_t got = tiled_ ? TIFFReadEncodedTile(s.tif.get(), index, s.block.data(), tmsize_t(bytes))
                                : TIFFReadEncodedStrip(s.tif.get(), index, s.block.data(), tmsize_t(bytes));
    return got == tmsize_t(bytes);
}

// The bytes of a stored row of `row_samples` samples: a row ends on a byte.
std::uint64_t tiff_blocks::stored_row_bytes(std::uint32_t row_samples) const {
    return (std::uint64_t(row_samples) * bits_ + 7) / 8;
}

void tiff_blocks::undo_predictor(std::uint8_t* block, std::uint32_t rows, std::uint32_t row_samples, scratch& s) const {
    const std::uint32_t stride = planes_ == 1 ? samples_ : 1;
    const std::uint64_t row_bytes = std::uint64_t(row_samples) * bytes_;
    if (predictor_ == PREDICTOR_FLOATINGPOINT) {
        // Bytes differenced across the row, then each sample's bytes in planes, the most
        // significant first.
        byte_buffer& tmp = s.row;
        tmp.resize(row_bytes);
        for (std::uint32_t y = 0; y < rows; ++y) {
            std::uint8_t* row = block + y * row_bytes;
            for (std::uint64_t i = stride; i < row_bytes; ++i)
                row[i] = std::uint8_t(row[i] + row[i - stride]);
            std::memcpy(tmp.data(), row, row_bytes);
            switch (bytes_) {
            case 2: interleave_planes<2>(row, tmp.data(), row_samples); break;
            case 3: interleave_planes<3>(row, tmp.data(), row_samples); break;
            case 4: interleave_planes<4>(row, tmp.data(), row_samples); break;
            default: interleave_planes<8>(row, tmp.data(), row_samples); break;
            }
        }
        return;
    }
    if (swapped_ && bytes_ > 1 && bits_ % 8 == 0)
        swap_bytes(block, std::uint64_t(rows) * row_samples, bytes_);
    if (predictor_ != PREDICTOR_HORIZONTAL)
        return;
    for (std::uint32_t y = 0; y < rows; ++y) {
        std::uint8_t* row = block + y * row_bytes;
        if (bytes_ == 1)
            add_across<std::uint8_t>(row, row_samples, stride);
        else if (bytes_ == 2)
            add_across<std::uint16_t>(row, row_samples, stride);
        else if (bytes_ == 4)
            add_across<std::uint32_t>(row, row_samples, stride);
        else
            add_across<std::uint64_t>(row, row_samples, stride);
    }
}

// Decodes block `index` into the scratch block: its first `rows` rows at least, all of a deflate
// tile.
bool tiff_blocks::decode_block(std::uint32_t index, std::uint32_t rows, scratch& s) const {
    const std::uint32_t in_block = planes_ == 1 ? samples_ : 1;
    const std::uint32_t row_samples = block_width_ * in_block;
    const std::uint64_t row_bytes = stored_row_bytes(row_samples);
    if (!deflate_)
        return libtiff_block(index, row_bytes * rows, s);
    const std::uint32_t needed = tiled_ ? block_height_ : rows;
    // Room for a whole block (a writer may fill the last strip to its full rows), but no more than
    // the block's bytes could inflate to.
    const std::uint64_t at = offsets_[index], count = byte_counts_[index];
    if (count < 2 || at > file_size_ || count > file_size_ - at)
        return false;
    const std::uint64_t reach = deflate_reach(count);
    if (reach < row_bytes * needed)
        return false;
    s.block.resize(std::min(row_bytes * block_height_, reach));
    if (!inflate_block(index, row_bytes * needed, s))
        return false;
    undo_predictor(s.block.data(), needed, row_samples, s);
    return true;
}

namespace {

// Copies the first `count` samples of each of `n` pixels `stride` samples apart to `out`, `count`
// samples a pixel from sample `first` on, of `out_count` samples, narrowing 64-bit floats.
void copy_samples(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n, std::uint32_t stride, unsigned count,
                  unsigned bytes, unsigned first = 0, unsigned out_count = 0) {
    if (out_count == 0)
        out_count = count;
    if (bytes == 8) {
        for (std::uint32_t x = 0; x < n; ++x)
            for (unsigned c = 0; c < count; ++c) {
                double v = 0;
                std::memcpy(&v, in + (std::uint64_t(x) * stride + c) * 8, 8);
                const auto f = float(v);
                std::memcpy(out + (std::uint64_t(x) * out_count + first + c) * 4, &f, 4);
            }
        return;
    }
    if (stride == count && out_count == count) {
        std::memcpy(out, in, std::uint64_t(n) * count * bytes);
        return;
    }
    for (std::uint32_t x = 0; x < n; ++x)
        std::memcpy(out + (std::uint64_t(x) * out_count + first) * bytes, in + std::uint64_t(x) * stride * bytes,
                    std::uint64_t(count) * bytes);
}

// Palette indices of `bits` (1 to 16) bits, packed from the high bit, to the red, green
// and blue bytes of their entries in `table`, which holds every index of those bits.
void look_up(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n, unsigned bits, const std::uint8_t* table) {
    if (bits == 8) {
        for (std::uint32_t x = 0; x < n; ++x)
            std::memcpy(out + std::uint64_t(x) * 3, table + 3 * unsigned(in[x]), 3);
        return;
    }
    if (bits == 16) {
        // In the machine's order.
        for (std::uint32_t x = 0; x < n; ++x) {
            std::uint16_t value;
            std::memcpy(&value, in + std::uint64_t(x) * 2, 2);
            std::memcpy(out + std::uint64_t(x) * 3, table + 3 * std::uint64_t(value), 3);
        }
        return;
    }
    for (std::uint32_t x = 0; x < n; ++x) {
        const std::uint64_t bit = std::uint64_t(x) * bits;
        const unsigned skip = unsigned(bit % 8), span = (skip + bits + 7) / 8;
        std::uint32_t window = 0;
        for (unsigned i = 0; i < span; ++i)
            window = window << 8 | in[bit / 8 + i];
        const unsigned value = (window >> (span * 8 - skip - bits)) & ((1u << bits) - 1);
        std::memcpy(out + std::uint64_t(x) * 3, table + 3 * std::uint64_t(value), 3);
    }
}

// CMYK inks in [0, max] to red, green and blue, as the library converts 8- and 16-bit CMYK
// strips: (1 - C)(1 - K) and so on, rounded to the nearest step.
template <std::uint32_t max>
std::uint32_t ink_to_rgb(std::uint32_t ink, std::uint32_t k) {
    return std::uint32_t((std::uint64_t(max - ink) * (max - k) + max / 2) / max);
}

// Turns `n` pixels of `kept` (4 or 5) samples of T - C, M, Y, K and an extra sample - into pixels
// of `kept - 1`: red, green and blue from `rgb`, the extra sample as it is. Front to back in place.
template <typename T, unsigned kept, typename F>
void inks_to_rgb(std::uint8_t* px, std::uint64_t n, F rgb) {
    for (std::uint64_t i = 0; i < n; ++i) {
        T in[kept], out[kept - 1];
        std::memcpy(in, px + i * sizeof in, sizeof in);
        for (unsigned c = 0; c < 3; ++c)
            out[c] = rgb(in[c], in[3]);
        if constexpr (kept == 5)
            out[3] = in[4];
        std::memcpy(px + i * sizeof out, out, sizeof out);
    }
}

template <typename T, typename F>
void inks_to_rgb(std::uint8_t* px, std::uint64_t n, unsigned kept, F rgb) {
    if (kept == 4)
        inks_to_rgb<T, 4>(px, n, rgb);
    else
        inks_to_rgb<T, 5>(px, n, rgb);
}

void cmyk_to_rgb(std::uint8_t* px, std::uint64_t n, unsigned kept, sample_type type) {
    switch (type) {
    case sample_type::u8:
        inks_to_rgb<std::uint8_t>(px, n, kept,
                                  [](std::uint8_t c, std::uint8_t k) { return std::uint8_t(ink_to_rgb<255>(c, k)); });
        break;
    case sample_type::u16:
        inks_to_rgb<std::uint16_t>(
            px, n, kept, [](std::uint16_t c, std::uint16_t k) { return std::uint16_t(ink_to_rgb<65535>(c, k)); });
        break;
    case sample_type::f16:
        inks_to_rgb<std::uint16_t>(px, n, kept, [](std::uint16_t c, std::uint16_t k) {
            return imath_float_to_half((1.0f - imath_half_to_float(c)) * (1.0f - imath_half_to_float(k)));
        });
        break;
    case sample_type::f32:
        inks_to_rgb<float>(px, n, kept, [](float c, float k) { return (1.0f - c) * (1.0f - k); });
        break;
    }
}

// 16-bit values to bytes, rounded, front to back in place.
void narrow_to_bytes(std::uint8_t* samples, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint16_t v;
        std::memcpy(&v, samples + 2 * i, 2);
        samples[i] = std::uint8_t((std::uint32_t(v) * 255 + 32767) / 65535);
    }
}

} // namespace

bool tiff_blocks::decode_band(std::uint32_t band, unsigned channels, const band_sink& sink, scratch& s) const {
    const std::uint32_t first = band * block_height_;
    const std::uint32_t rows = std::min(block_height_, height_ - first);
    const std::uint32_t in_block = planes_ == 1 ? samples_ : 1;
    // The band's samples: 16-bit inks for bytes from fewer bits.
    const sample_type band_type = unpack_ ? unpack_->delivered() : type_;
    const std::uint64_t out_bytes = sample_bytes(band_type);
    // The stored samples kept a pixel: K too, for CMYK.
    const unsigned kept = cmyk_ ? channels + 1 : channels;
    const std::uint64_t band_row = std::uint64_t(width_) * kept * out_bytes;
    // A strip of exactly the delivered samples goes to the sink as it was inflated.
    if (!tiled_ && !cmyk_ && !palette_ && !unpack_ && planes_ == 1 && samples_ == channels && bytes_ == out_bytes) {
        if (!decode_block(band, rows, s))
            return false;
        sink(first, rows, s.block.data());
        return true;
    }
    s.band.resize(band_row * rows);
    const std::uint64_t blocks_per_plane = std::uint64_t(bands_) * across_;
    for (std::uint32_t plane = 0; plane < planes_; ++plane)
        for (std::uint32_t column = 0; column < across_; ++column) {
            const auto index = std::uint32_t(plane * blocks_per_plane + std::uint64_t(band) * across_ + column);
            if (!decode_block(index, rows, s))
                return false;
            if (plane >= kept)
                continue;
            const std::uint32_t x0 = column * block_width_;
            const std::uint32_t n = std::min(block_width_, width_ - x0);
            const std::uint64_t block_row = stored_row_bytes(block_width_ * in_block);
            for (std::uint32_t y = 0; y < rows; ++y) {
                const std::uint8_t* in = s.block.data() + y * block_row;
                std::uint8_t* out = s.band.data() + y * band_row + std::uint64_t(x0) * kept * out_bytes;
                if (palette_)
                    look_up(in, out, n, bits_, table_.data());
                else if (unpack_ && planes_ == 1)
                    unpack_->unpack(in, n, samples_, kept, 0, out, kept, 0);
                else if (unpack_)
                    unpack_->unpack(in, n, 1, 1, plane, out, kept, plane);
                else if (planes_ == 1)
                    copy_samples(in, out, n, samples_, kept, bytes_);
                else
                    copy_samples(in, out, n, 1, 1, bytes_, plane, kept);
            }
        }
    if (cmyk_)
        cmyk_to_rgb(s.band.data(), std::uint64_t(width_) * rows, kept, band_type); // kept is 4 or 5
    if (band_type != type_)
        narrow_to_bytes(s.band.data(), std::uint64_t(width_) * rows * (kept - 1));
    sink(first, rows, s.band.data());
    return true;
}

std::uint32_t tiff_blocks::decode(unsigned channels, const band_sink& sink) const {
    if (palette_)
        channels = 3;
    else if (cmyk_)
        channels = std::clamp<unsigned>(channels, 3, samples_ - 1);
    else
        channels = std::clamp<unsigned>(channels, 1, samples_);
    std::atomic<std::uint32_t> bad{bands_};
    const auto mark_bad = [&](std::uint32_t band) {
        std::uint32_t seen = bad.load();
        while (band < seen && !bad.compare_exchange_weak(seen, band)) {
        }
    };
    // A band after one known to fail is not needed. A band that cannot get its buffers fails, so
    // that every band is counted done.
    const auto one = [&](std::uint32_t band, scratch& s) {
        try {
            if (band < bad.load() && !decode_band(band, channels, sink, s))
                mark_bad(band);
        } catch (const std::bad_alloc&) {
            mark_bad(band);
        }
    };
    // One set of buffers for each thread at work (no more than run_bands starts), freed when
    // the load ends.
    std::mutex pool_mutex;
    std::vector<std::unique_ptr<scratch>> pool;
    pool.reserve(core::usable_processors());
    const std::function<void(std::uint32_t)> fn = [&](std::uint32_t band) {
        std::unique_ptr<scratch> s;
        {
            std::lock_guard lock(pool_mutex);
            if (!pool.empty()) {
                s = std::move(pool.back());
                pool.pop_back();
            }
        }
        try {
            if (!s)
                s = std::make_unique<scratch>();
        } catch (const std::bad_alloc&) {
            mark_bad(band);
            return;
        }
        one(band, *s);
        std::lock_guard lock(pool_mutex);
        pool.push_back(std::move(s));
    };
    run_bands(bands_, fn);
    return bad.load() >= bands_ ? height_ : bad.load() * block_height_;
}

} // namespace orvo::image
