#include "orvo/image/tiff_blocks.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>

#include <libdeflate.h>
#include <tiffio.h>

#include "orvo/core/regular_file.h"
#include "orvo/core/task_manager.h"
#include "orvo/image/tiff_quiet.h"

namespace orvo::image {

namespace {

static_assert(std::endian::native == std::endian::little, "the predictors are undone for a little-endian machine");

struct decompressor_freer {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The sample type the image library delivers for deflate data of these stored samples, if any.
std::optional<sample_type> deflate_sample_type(std::uint16_t bits, std::uint16_t format) {
    if (format == SAMPLEFORMAT_UINT && bits == 8)
        return sample_type::u8;
    if (format == SAMPLEFORMAT_UINT && bits == 16)
        return sample_type::u16;
    if (format == SAMPLEFORMAT_IEEEFP && bits == 16)
        return sample_type::f16;
    if (format == SAMPLEFORMAT_IEEEFP && bits == 32)
        return sample_type::f32;
    return std::nullopt;
}

// Bands run on the core task manager's workers beside the caller; a helper that starts after the
// last band was taken finds nothing to do and never touches `fn`, which lives only as long as the
// call.
struct band_run {
    const std::function<void(std::uint32_t)>* fn = nullptr;
    std::uint32_t count = 0;
    std::atomic<std::uint32_t> next{0};
    std::uint32_t done = 0; // guarded by mutex
    std::mutex mutex;
    std::condition_variable finished;

    void work() {
        for (std::uint32_t i = next++; i < count; i = next++) {
            (*fn)(i);
            std::lock_guard lock(mutex);
            if (++done == count)
                finished.notify_all();
        }
    }
};

void run_bands(std::uint32_t count, const std::function<void(std::uint32_t)>& fn) {
    if (count == 0)
        return;
    auto run = std::make_shared<band_run>();
    run->fn = &fn;
    run->count = count;
    const std::uint32_t helpers = std::min(count - 1, std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (std::uint32_t i = 0; i < helpers; ++i)
        core::task_manager::enqueue("orvo::image::tiff_bands", [run] { run->work(); });
    run->work();
    std::unique_lock lock(run->mutex);
    run->finished.wait(lock, [&] { return run->done == run->count; });
}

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

void swap_bytes(std::uint8_t* data, std::uint64_t samples, unsigned bytes) {
    for (std::uint64_t i = 0; i < samples; ++i)
        std::reverse(data + i * bytes, data + (i + 1) * bytes);
}

} // namespace

struct tiff_blocks::file {
    fs::regular_file_reader reader;
    std::string path;
};

// A worker's buffers, kept between the bands and the loads it decodes.
struct tiff_blocks::scratch {
    std::vector<std::uint8_t> raw, block, band, row;
    std::unique_ptr<libdeflate_decompressor, decompressor_freer> inflater{libdeflate_alloc_decompressor()};
    tiff_handle tif; // the file through libtiff, for blocks it decodes
};

tiff_blocks::tiff_blocks(tiff_blocks&&) noexcept = default;
tiff_blocks& tiff_blocks::operator=(tiff_blocks&&) noexcept = default;
tiff_blocks::~tiff_blocks() = default;

std::optional<tiff_blocks> tiff_blocks::open(const std::string& path) {
    const tiff_handle tif = open_tiff_quietly(path);
    if (!tif)
        return std::nullopt;
    TIFF* t = tif.get();
    std::uint16_t compression = COMPRESSION_NONE, bits = 1, format = SAMPLEFORMAT_UINT, samples = 1,
                  planar = PLANARCONFIG_CONTIG, photometric = 0, predictor = PREDICTOR_NONE, extra = 0;
    std::uint16_t* extra_kinds = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra, &extra_kinds);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
        return std::nullopt;
    // The library converts other colour models, and premultiplies unassociated alpha.
    if ((photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_RGB) || samples == 0)
        return std::nullopt;
    for (std::uint16_t i = 0; i < extra && extra_kinds; ++i)
        if (extra_kinds[i] == EXTRASAMPLE_UNASSALPHA)
            return std::nullopt;

    tiff_blocks b;
    b.tiled_ = TIFFIsTiled(t) != 0;
    b.deflate_ = compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
    if (b.tiled_ && bits == 64 && format == SAMPLEFORMAT_IEEEFP && planar == PLANARCONFIG_CONTIG) {
        b.deflate_ = false;
        b.type_ = sample_type::f32;
    } else if (b.deflate_) {
        const std::optional<sample_type> type = deflate_sample_type(bits, format);
        const bool predictor_fits = predictor == PREDICTOR_NONE || predictor == PREDICTOR_HORIZONTAL ||
                                    (predictor == PREDICTOR_FLOATINGPOINT && format == SAMPLEFORMAT_IEEEFP);
        if (!type || !predictor_fits)
            return std::nullopt;
        b.type_ = *type;
    } else {
        return std::nullopt;
    }
    b.bytes_ = bits / 8;
    b.predictor_ = predictor;
    b.swapped_ = TIFFIsByteSwapped(t) != 0;
    b.samples_ = samples;
    b.planes_ = planar == PLANARCONFIG_SEPARATE ? samples : 1;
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

// Reads the block's bytes once and inflates them to the end of their stream, whose checksum is
// checked; at least `bytes` must come out, at most a whole block.
bool tiff_blocks::inflate_block(std::uint32_t index, std::uint64_t bytes, scratch& s) const {
    const std::uint64_t at = offsets_[index], count = byte_counts_[index];
    if (!s.inflater || count < 2 || at > file_size_ || count > file_size_ - at)
        return false;
    // No stream of a whole block is longer than its bytes stored in blocks of at least 16 KiB with
    // their headers; what lies beyond is not read.
    const std::uint64_t n = std::min(count, s.block.size() + s.block.size() / 8 + 1024);
    s.raw.resize(n);
    if (file_->reader.read_at(at, s.raw) != std::int64_t(n))
        return false;
    std::size_t out = 0;
    return libdeflate_zlib_decompress(s.inflater.get(), s.raw.data(), n, s.block.data(), s.block.size(), &out) ==
               LIBDEFLATE_SUCCESS &&
           out >= bytes;
}

void tiff_blocks::undo_predictor(std::uint8_t* block, std::uint32_t rows, std::uint32_t row_samples, scratch& s) const {
    const std::uint32_t stride = planes_ == 1 ? samples_ : 1;
    const std::uint64_t row_bytes = std::uint64_t(row_samples) * bytes_;
    if (predictor_ == PREDICTOR_FLOATINGPOINT) {
        // Bytes differenced across the row, then each sample's bytes in planes, the most
        // significant first.
        std::vector<std::uint8_t>& tmp = s.row;
        tmp.resize(row_bytes);
        for (std::uint32_t y = 0; y < rows; ++y) {
            std::uint8_t* row = block + y * row_bytes;
            add_across<std::uint8_t>(row, std::uint32_t(row_bytes), stride);
            std::memcpy(tmp.data(), row, row_bytes);
            for (std::uint32_t i = 0; i < row_samples; ++i)
                for (unsigned k = 0; k < bytes_; ++k)
                    row[std::uint64_t(i) * bytes_ + k] = tmp[std::uint64_t(bytes_ - 1 - k) * row_samples + i];
        }
        return;
    }
    if (swapped_ && bytes_ > 1)
        swap_bytes(block, std::uint64_t(rows) * row_samples, bytes_);
    if (predictor_ != PREDICTOR_HORIZONTAL)
        return;
    for (std::uint32_t y = 0; y < rows; ++y) {
        std::uint8_t* row = block + y * row_bytes;
        if (bytes_ == 1)
            add_across<std::uint8_t>(row, row_samples, stride);
        else if (bytes_ == 2)
            add_across<std::uint16_t>(row, row_samples, stride);
        else
            add_across<std::uint32_t>(row, row_samples, stride);
    }
}

// Decodes block `index` into the scratch block: its first `rows` rows at least, all of a tile.
bool tiff_blocks::decode_block(std::uint32_t index, std::uint32_t rows, scratch& s) const {
    const std::uint32_t in_block = planes_ == 1 ? samples_ : 1;
    const std::uint32_t row_samples = block_width_ * in_block;
    const std::uint64_t row_bytes = std::uint64_t(row_samples) * bytes_;
    const std::uint32_t needed = tiled_ ? block_height_ : rows;
    if (!deflate_) {
        // Tiles of 64-bit floats, which libtiff decodes whole.
        s.block.resize(row_bytes * block_height_);
        if (!s.tif && !(s.tif = open_tiff_quietly(file_->path)))
            return false;
        return TIFFReadEncodedTile(s.tif.get(), index, s.block.data(), tmsize_t(s.block.size())) ==
               tmsize_t(s.block.size());
    }
    // Room for a whole block (a writer may fill the last strip to its full rows), but no more than
    // the block's bytes could inflate to: deflate reaches at most 1032 to 1.
    const std::uint64_t at = offsets_[index], count = byte_counts_[index];
    if (count < 2 || at > file_size_ || count > file_size_ - at)
        return false;
    const std::uint64_t reach = count * 1032 + 1024;
    if (reach < row_bytes * needed)
        return false;
    s.block.resize(std::min(row_bytes * block_height_, reach));
    if (!inflate_block(index, row_bytes * needed, s))
        return false;
    undo_predictor(s.block.data(), needed, row_samples, s);
    return true;
}

namespace {

// Copies the first `count` samples of each of `n` pixels `stride` samples apart into `out`,
// narrowing 64-bit floats.
void copy_samples(const std::uint8_t* in, std::uint8_t* out, std::uint32_t n, std::uint32_t stride, unsigned count,
                  unsigned bytes) {
    if (bytes == 8) {
        for (std::uint32_t x = 0; x < n; ++x)
            for (unsigned c = 0; c < count; ++c) {
                double v = 0;
                std::memcpy(&v, in + (std::uint64_t(x) * stride + c) * 8, 8);
                const auto f = float(v);
                std::memcpy(out + (std::uint64_t(x) * count + c) * 4, &f, 4);
            }
        return;
    }
    if (stride == count) {
        std::memcpy(out, in, std::uint64_t(n) * count * bytes);
        return;
    }
    for (std::uint32_t x = 0; x < n; ++x)
        std::memcpy(out + std::uint64_t(x) * count * bytes, in + std::uint64_t(x) * stride * bytes,
                    std::uint64_t(count) * bytes);
}

} // namespace

bool tiff_blocks::decode_band(std::uint32_t band, unsigned channels, const band_sink& sink, scratch& s) const {
    const std::uint32_t first = band * block_height_;
    const std::uint32_t rows = std::min(block_height_, height_ - first);
    const std::uint32_t in_block = planes_ == 1 ? samples_ : 1;
    const std::uint64_t out_bytes = sample_bytes(type_);
    const std::uint64_t band_row = std::uint64_t(width_) * channels * out_bytes;
    // A strip of exactly the delivered samples goes to the sink as it was inflated.
    if (!tiled_ && planes_ == 1 && samples_ == channels && bytes_ == out_bytes) {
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
            if (plane >= channels)
                continue;
            const std::uint32_t x0 = column * block_width_;
            const std::uint32_t n = std::min(block_width_, width_ - x0);
            const std::uint64_t block_row = std::uint64_t(block_width_) * in_block * bytes_;
            for (std::uint32_t y = 0; y < rows; ++y) {
                const std::uint8_t* in = s.block.data() + y * block_row;
                std::uint8_t* out = s.band.data() + y * band_row + std::uint64_t(x0) * channels * out_bytes;
                if (planes_ == 1) {
                    copy_samples(in, out, n, samples_, channels, bytes_);
                } else {
                    for (std::uint32_t x = 0; x < n; ++x)
                        std::memcpy(out + (std::uint64_t(x) * channels + plane) * out_bytes,
                                    in + std::uint64_t(x) * bytes_, out_bytes);
                }
            }
        }
    sink(first, rows, s.band.data());
    return true;
}

std::uint32_t tiff_blocks::decode(unsigned channels, const band_sink& sink) const {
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
    if (!deflate_) {
        scratch s;
        for (std::uint32_t band = 0; band < bands_; ++band)
            one(band, s);
    } else {
        // One set of buffers for each thread at work (no more than run_bands starts), freed when
        // the load ends.
        std::mutex pool_mutex;
        std::vector<std::unique_ptr<scratch>> pool;
        pool.reserve(std::max(1u, std::thread::hardware_concurrency()));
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
    }
    return bad.load() >= bands_ ? height_ : bad.load() * block_height_;
}

} // namespace orvo::image
