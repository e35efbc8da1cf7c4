#include "orvo/image/deflate_strips.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <thread>

#include <tiffio.h>
#include <zlib.h>

#include "orvo/image/bands.h"
#include "orvo/image/tiff_quiet.h"

namespace orvo::image {

namespace {

struct inflater {
    z_stream z{};
    bool ready = inflateInit(&z) == Z_OK;
    ~inflater() {
        if (ready)
            inflateEnd(&z);
    }
};

constexpr std::size_t k_chunk = std::size_t(64) << 10;

} // namespace

struct deflate_strips::file {
    int fd = -1;
    ~file() {
        if (fd >= 0)
            close(fd);
    }
};

deflate_strips::deflate_strips(deflate_strips&&) noexcept = default;
deflate_strips& deflate_strips::operator=(deflate_strips&&) noexcept = default;
deflate_strips::~deflate_strips() = default;

std::optional<deflate_strips> deflate_strips::open(const std::string& path) {
    const tiff_handle tif = open_tiff_quietly(path);
    if (!tif || TIFFIsTiled(tif.get()))
        return std::nullopt;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE)
        return std::nullopt;
    deflate_strips s;
    std::uint32_t rows = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &s.height_);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &rows);
    s.rows_per_strip_ = std::clamp<std::uint32_t>(rows, 1, std::max<std::uint32_t>(s.height_, 1));
    s.strips_per_plane_ = (s.height_ + s.rows_per_strip_ - 1) / s.rows_per_strip_;
    std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    s.planes_ = planar == PLANARCONFIG_SEPARATE ? std::max<std::uint16_t>(samples, 1) : 1;
    const std::uint64_t* offsets = nullptr;
    const std::uint64_t* counts = nullptr;
    const std::uint32_t strips = TIFFNumberOfStrips(tif.get());
    if (s.height_ == 0 || !TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts)
        return std::nullopt;
    s.offsets_.assign(offsets, offsets + strips);
    s.byte_counts_.assign(counts, counts + strips);
    s.strip_bytes_ = TIFFVStripSize64(tif.get(), s.rows_per_strip_);
    s.last_strip_bytes_ = TIFFVStripSize64(tif.get(), s.height_ - (s.strips_per_plane_ - 1) * s.rows_per_strip_);
    s.file_ = std::make_unique<file>();
    s.file_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (s.file_->fd < 0 || fstat(s.file_->fd, &st) != 0)
        return std::nullopt;
    s.file_size_ = std::uint64_t(st.st_size);
    return s;
}

bool deflate_strips::starts_whole(std::size_t strip) const {
    if (strip >= offsets_.size())
        return false;
    const std::uint64_t at = offsets_[strip], n = byte_counts_[strip];
    unsigned char h[2] = {};
    if (n < 2 || at > file_size_ || n > file_size_ - at || pread(file_->fd, h, 2, off_t(at)) != 2)
        return false;
    // A zlib header: deflate with a window of at most 32 KiB, its check bits right.
    return (h[0] & 0x0f) == 8 && (h[0] >> 4) <= 7 && ((unsigned(h[0]) << 8) | h[1]) % 31 == 0;
}

// Inflates the strip's bytes, as far as the file holds them, until its rows' bytes have come out.
bool deflate_strips::inflates_whole(std::size_t strip, std::uint64_t expected) const {
    if (strip >= offsets_.size())
        return false;
    inflater in;
    if (!in.ready)
        return false;
    unsigned char input[k_chunk];
    unsigned char output[k_chunk];
    std::uint64_t at = offsets_[strip], left = byte_counts_[strip], out = 0;
    while (out < expected) {
        if (in.z.avail_in == 0) {
            if (left == 0)
                return false;
            const ssize_t got = pread(file_->fd, input, std::min<std::uint64_t>(left, k_chunk), off_t(at));
            if (got <= 0)
                return false;
            at += std::uint64_t(got);
            left -= std::uint64_t(got);
            in.z.next_in = input;
            in.z.avail_in = uInt(got);
        }
        const auto room = uInt(std::min<std::uint64_t>(expected - out, k_chunk));
        in.z.next_out = output;
        in.z.avail_out = room;
        const int result = inflate(&in.z, Z_NO_FLUSH);
        out += room - in.z.avail_out;
        if (result == Z_STREAM_END)
            return out >= expected;
        if (result != Z_OK && !(result == Z_BUF_ERROR && in.z.avail_in == 0))
            return false;
    }
    return true;
}

std::uint32_t deflate_strips::first_bad_strip(std::uint32_t from, std::uint32_t to, bool inflated) const {
    for (std::uint32_t k = from; k < to; ++k) {
        const std::uint64_t expected = k + 1 == strips_per_plane_ ? last_strip_bytes_ : strip_bytes_;
        for (std::size_t plane = 0; plane < planes_; ++plane) {
            const std::size_t strip = plane * strips_per_plane_ + k;
            if (!(inflated ? inflates_whole(strip, expected) : starts_whole(strip)))
                return k;
        }
    }
    return to;
}

std::uint32_t deflate_strips::first_unreadable_row(std::uint32_t first, std::uint32_t end) const {
    end = std::min(end, height_);
    if (first >= end)
        return end;
    const std::uint32_t to = (end - 1) / rows_per_strip_ + 1;
    const std::uint32_t bad = first_bad_strip(first / rows_per_strip_, to, false);
    return bad >= to ? end : std::max(first, bad * rows_per_strip_);
}

std::uint32_t deflate_strips::first_bad_row(std::uint32_t first, std::uint32_t end) const {
    end = std::min(end, height_);
    if (first >= end)
        return end;
    // The strips are checked in runs of about equal length, one band each, on the core's workers.
    const std::uint32_t from = first / rows_per_strip_, to = (end - 1) / rows_per_strip_ + 1;
    const std::uint32_t strips = to - from;
    const std::uint32_t tasks = std::min(strips, std::max(1u, std::thread::hardware_concurrency()));
    const auto bound = [&](std::uint32_t t) { return std::uint32_t(from + std::uint64_t(t) * strips / tasks); };
    // Each run gives its end when all its strips inflate whole.
    std::vector<std::uint32_t> found(tasks);
    run_bands(tasks, [&](std::uint32_t t) { found[t] = first_bad_strip(bound(t), bound(t + 1), true); });
    std::uint32_t bad = to;
    for (std::uint32_t t = 0; t < tasks; ++t)
        if (found[t] < bound(t + 1))
            bad = std::min(bad, found[t]);
    return bad >= to ? end : std::max(first, bad * rows_per_strip_);
}

} // namespace orvo::image
