// The first image of a TIFF read apart from the image library, block by block (a block is a strip
// or a tile), for the layouts tiff_route.cpp sends here. Deflate data is inflated here, with its
// checksum (the library copies what its own strip buffer holds for a strip it cannot inflate, and
// may not say so); other codings are decoded by libtiff one block at a time. Integers of any depth
// from 1 to 32 bits, signed or not, are unpacked and scaled here (tiff_unpack.h), white at 0
// turned over; CMYK is converted to RGB here; palette indices are looked up in the colour map;
// 16- and 32-bit floats arrive as stored, 64-bit ones narrowed. Extra samples, unassociated alpha
// included, arrive as stored. Used by the image-library step only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvo/image/rgba_widen.h"
#include "orvo/image/tiff_unpack.h"

namespace orvo::image {

class tiff_blocks {
public:
    // Rows [first, first + rows) of the picture, `channels` samples of sample_type() a pixel, the
    // rows one after another.
    using band_sink = std::function<void(std::uint32_t first, std::uint32_t rows, const std::uint8_t* samples)>;

    // The blocks of `path`, inflated here when `inflate` is set, else decoded by libtiff; nothing
    // when its samples are not of a type read here or its blocks do not cover the picture.
    static std::optional<tiff_blocks> open(const std::string& path, bool inflate);

    tiff_blocks(tiff_blocks&&) noexcept;
    tiff_blocks& operator=(tiff_blocks&&) noexcept;
    ~tiff_blocks();

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // The samples a pixel delivers: for CMYK, red, green and blue in place of the four inks; for a
    // palette, the red, green and blue of its entry.
    std::uint32_t samples_per_pixel() const { return palette_ ? 3 : cmyk_ ? samples_ - 1 : samples_; }
    // The type of the delivered samples (blocks_sample_type).
    sample_type delivered_type() const { return type_; }
    bool tiled() const { return tiled_; }
    bool deflate() const { return deflate_; }

    // Decodes every block once and hands the rows of each band of blocks (a strip, or a row of
    // tiles, with all their planes) to `sink`, the first `channels` samples of each pixel (at least
    // red, green and blue for CMYK; just those for a palette). The bands go to the core task manager's workers (the caller
    // takes them all when it runs none), so `sink` is called from several threads at once, for
    // distinct rows. Returns the first row of the first band with a block that does not decode
    // whole; its rows and those after it may not have been delivered. The height when every band
    // is whole.
    std::uint32_t decode(unsigned channels, const band_sink& sink) const;

private:
    tiff_blocks() = default;
    struct scratch;
    bool decode_band(std::uint32_t band, unsigned channels, const band_sink& sink, scratch& s) const;
    bool decode_block(std::uint32_t index, std::uint32_t rows, scratch& s) const;
    bool inflate_block(std::uint32_t index, std::uint64_t bytes, scratch& s) const;
    bool libtiff_block(std::uint32_t index, std::uint64_t bytes, scratch& s) const;
    std::uint64_t stored_row_bytes(std::uint32_t row_samples) const;
    void undo_predictor(std::uint8_t* block, std::uint32_t rows, std::uint32_t row_samples, scratch& s) const;

    struct file;
    std::unique_ptr<file> file_;
    std::vector<std::uint64_t> offsets_, byte_counts_;
    std::uint64_t file_size_ = 0;
    std::uint32_t width_ = 0, height_ = 0, samples_ = 1, planes_ = 1;
    std::uint32_t block_width_ = 0, block_height_ = 1, across_ = 1, bands_ = 0;
    unsigned bytes_ = 1;     // stored bytes a sample of 8 bits or more
    std::uint16_t bits_ = 8; // stored bits a sample
    std::uint16_t predictor_ = 1, compression_ = 1;
    bool cmyk_ = false;
    // A palette: the red, green and blue bytes of each index of the bits stored.
    bool palette_ = false;
    std::vector<std::uint8_t> table_;
    // Integers delivered other than as stored: other depths than 8 and 16 bits, signed, white at 0.
    std::optional<sample_unpacker> unpack_;
    bool swapped_ = false;   // the file's byte order is not the machine's
    bool lsb_first_ = false; // the stored bytes hold their bits last first (FillOrder 2)
    bool tiled_ = false, deflate_ = false;
    sample_type type_ = sample_type::u8;
};

} // namespace orvo::image
