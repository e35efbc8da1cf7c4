/*
 * Takes a TIFF's block layout from libtiff once, then judges the stored blocks from the raw file
 * bytes. open() turns the tags into a grid of planes, bands and columns and copies the block
 * offsets and lengths. Both row queries map rows to bands, let first_bad_band walk the grid, and
 * map the band it finds back to a row. One looks at each block's first two bytes, the other
 * inflates the blocks in parallel runs. The queries leave the members unchanged, and each run has
 * its own inflater and buffer.
 */
#include "orvo/image/deflate_strips.h"

#include <algorithm>
#include <cstdarg>

#include <tiffio.h>

#include "orvo/core/processors.h"
#include "orvo/core/regular_file.h"
#include "orvo/image/bands.h"
#include "orvo/image/inflate_block.h"
#include "orvo/image/tiff_quiet.h"

namespace orvo::image {

namespace {

// Blocks up to this size are inflated into a buffer of their own, in one pass; larger ones are
// streamed through a small one.
constexpr std::uint64_t k_buffered_block_bytes = std::uint64_t(8) << 20;

} // namespace

struct deflate_strips::file {
    fs::regular_file_reader reader;
};

// Defaulted here, where `file` is a complete type: the unique_ptr needs that to delete it.
deflate_strips::deflate_strips(deflate_strips&&) noexcept = default;
deflate_strips& deflate_strips::operator=(deflate_strips&&) noexcept = default;
deflate_strips::~deflate_strips() = default;

std::optional<deflate_strips> deflate_strips::open(const std::string& path) {
    const tiff_handle tif = open_tiff_quietly(path);
    if (!tif)
        return std::nullopt;
    TIFF* t = tif.get();
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE)
        return std::nullopt;
    deflate_strips s;
    const bool tiled = TIFFIsTiled(t) != 0;
    std::uint32_t width = 0, rows = 0, tile_width = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &s.height_);
    if (tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &rows);
        if (tile_width == 0 || rows == 0 || width == 0)
            return std::nullopt;
        s.band_rows_ = rows;
        // Rounds up without a sum that could wrap: width 1000 with tiles of 256 gives 999 / 256 +
        // 1 = 4. A width of 0 would wrap in the subtraction, so it is refused first.
        s.across_ = (width - 1) / tile_width + 1;
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows);
        // RowsPerStrip defaults to the largest 32-bit value, meaning one strip for the whole
        // image; the clamp turns that into the height. The lower bound of 1 keeps the divisions by
        // band_rows_ defined.
        s.band_rows_ = std::clamp<std::uint32_t>(rows, 1, std::max<std::uint32_t>(s.height_, 1));
    }
    s.bands_ = (s.height_ + s.band_rows_ - 1) / s.band_rows_;
    std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    s.planes_ = planar == PLANARCONFIG_SEPARATE ? std::max<std::uint16_t>(samples, 1) : 1;
    const std::uint64_t* offsets = nullptr;
    const std::uint64_t* counts = nullptr;
    const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    const ttag_t offsets_tag = tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
    const ttag_t counts_tag = tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    if (s.height_ == 0 || !TIFFGetField(t, offsets_tag, &offsets) || !TIFFGetField(t, counts_tag, &counts) ||
        !offsets || !counts)
        return std::nullopt;
    // The arrays belong to the libtiff handle, which closes on return, so they are copied.
    s.offsets_.assign(offsets, offsets + blocks);
    s.byte_counts_.assign(counts, counts + blocks);
    if (tiled) {
        // Tiles are stored at full size, padded at the edges, so the last band expects as much as
        // the others.
        s.block_bytes_ = s.last_block_bytes_ = TIFFTileSize64(t);
    } else {
        s.block_bytes_ = TIFFVStripSize64(t, s.band_rows_);
        // The last strip holds just the rows left over: height 1000 in strips of 300 makes 4
        // bands, the last of 1000 - 3 * 300 = 100 rows.
        s.last_block_bytes_ = TIFFVStripSize64(t, s.height_ - (s.bands_ - 1) * s.band_rows_);
    }
    std::uint16_t fill = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
    s.lsb_first_ = fill == FILLORDER_LSB2MSB;
    s.file_ = std::make_unique<file>();
    if (s.file_->reader.open(path) != fs::file_refusal::none)
        return std::nullopt;
    s.file_size_ = s.file_->reader.size();
    return s;
}

bool deflate_strips::starts_whole(std::size_t block) const {
    if (block >= offsets_.size())
        return false;
    const std::uint64_t at = offsets_[block], n = byte_counts_[block];
    std::uint8_t h[2] = {};
    // Comparing n with what is left after `at` avoids the sum at + n, which could wrap on damaged
    // tags; `at` is tested first so that the subtraction cannot wrap either.
    if (n < 2 || at > file_size_ || n > file_size_ - at || file_->reader.read_at(at, h) != 2)
        return false;
    // A stream starting 78 9c is stored as 1e 39 in this bit order. Turned back, it passes the
    // test below: method 8, window code 7, and 0x789c = 30876 = 31 * 996.
    if (lsb_first_)
        TIFFReverseBits(h, 2);
    // A zlib header: deflate with a window of at most 32 KiB, its check bits right.
    return (h[0] & 0x0f) == 8 && (h[0] >> 4) <= 7 && ((unsigned(h[0]) << 8) | h[1]) % 31 == 0;
}

// Inflates the block's bytes, as far as the file holds them, to the end of their stream: at least
// its rows' bytes must come out, and the checksum must be right.
bool deflate_strips::inflates_whole(std::size_t block, std::uint64_t expected, block_inflater& in,
                                    byte_buffer& out) const {
    if (block >= offsets_.size())
        return false;
    const std::uint64_t at = offsets_[block], count = byte_counts_[block];
    if (at > file_size_ || count > file_size_ - at)
        return false;
    out.resize(expected <= k_buffered_block_bytes ? expected : 0);
    // The callback reads from the block's start whenever it is called, so it suits a single
    // request for all the stored bytes.
    const block_inflater::result r = in.inflate_stored(count, expected, out, [&](std::span<std::uint8_t> stored) {
        if (file_->reader.read_at(at, stored) != std::int64_t(stored.size()))
            return false;
        if (lsb_first_)
            TIFFReverseBits(stored.data(), tmsize_t(stored.size()));
        return true;
    });
    // More bytes than expected are accepted, as when a short last strip was written with its full
    // row count.
    return r.what == block_inflater::outcome::whole && r.size >= expected;
}

std::uint32_t deflate_strips::first_bad_band(std::uint32_t from, std::uint32_t to, bool inflated) const {
    std::optional<block_inflater> in;
    byte_buffer out;
    if (inflated)
        in.emplace();
    const std::uint64_t per_plane = std::uint64_t(bands_) * across_;
    for (std::uint32_t k = from; k < to; ++k) {
        const std::uint64_t expected = k + 1 == bands_ ? last_block_bytes_ : block_bytes_;
        for (std::uint64_t plane = 0; plane < planes_; ++plane)
            for (std::uint64_t column = 0; column < across_; ++column) {
                // Planes follow one another, each holding its bands in order. With 4 bands of 3
                // columns, plane 1, band 2, column 1 is block 1 * 12 + 2 * 3 + 1 = 19. An index
                // past the tag arrays counts as a bad block.
                const std::size_t block = plane * per_plane + std::uint64_t(k) * across_ + column;
                if (!(inflated ? inflates_whole(block, expected, *in, out) : starts_whole(block)))
                    return k;
            }
    }
    return to;
}

std::uint32_t deflate_strips::first_unreadable_row(std::uint32_t first, std::uint32_t end) const {
    end = std::min(end, height_);
    if (first >= end)
        return end;
    const std::uint32_t to = (end - 1) / band_rows_ + 1;
    const std::uint32_t bad = first_bad_band(first / band_rows_, to, false);
    // A bad band may begin above the range: for rows from 350 in bands of 300, bad band 1 starts
    // at row 300, and the answer is 350.
    return bad >= to ? end : std::max(first, bad * band_rows_);
}

std::uint32_t deflate_strips::first_bad_row(std::uint32_t first, std::uint32_t end) const {
    end = std::min(end, height_);
    if (first >= end)
        return end;
    // The bands are checked in runs of about equal length, one piece each, on the core's workers.
    const std::uint32_t from = first / band_rows_, to = (end - 1) / band_rows_ + 1;
    const std::uint32_t bands = to - from;
    // No more runs than bands, so that no run is empty.
    const std::uint32_t tasks = std::min(bands, core::usable_processors());
    // Neighbouring runs share a bound, leaving no gap: 10 bands from band 2 in 4 runs split at 2,
    // 4, 7, 9 and 12. The product is 64-bit so that it cannot wrap.
    const auto bound = [&](std::uint32_t t) { return std::uint32_t(from + std::uint64_t(t) * bands / tasks); };
    // Each run gives its end when all its bands inflate whole.
    std::vector<std::uint32_t> found(tasks);
    // Each run writes its own element, so no lock is needed; the merge below relies on all runs
    // having finished.
    run_bands(tasks, [&](std::uint32_t t) { found[t] = first_bad_band(bound(t), bound(t + 1), true); });
    std::uint32_t bad = to;
    for (std::uint32_t t = 0; t < tasks; ++t)
        if (found[t] < bound(t + 1))
            bad = std::min(bad, found[t]);
    return bad >= to ? end : std::max(first, bad * band_rows_);
}

} // namespace orvo::image
