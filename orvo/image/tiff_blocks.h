// The first image of a TIFF read apart from the image library, block by block (a block is a strip
// or a tile), for the layouts tiff_route.cpp sends here: deflate data of 8- or 16-bit integer or 16-
// or 32-bit float samples, which is inflated here (the library copies what its own strip buffer
// holds for a strip it cannot inflate, and may not say so); tiles of those samples or of 64-bit
// floats in any other coding, which libtiff decodes here one at a time (the library does not
// deliver 64-bit float tiles at all, and does not say which tile it failed); bilevel strips or
// tiles whose file leaves out its bits per sample (1 by default), which the library reads as
// bytes, past the strip; and CMYK, converted to RGB here (the library converts CMYK tiles past its
// tile buffer); and palette tiles and grey tiles of fewer than 8 bits or with white at 0, looked
// up here in a table (the library reads them a row of tiles at a time). Samples arrive as stored,
// unassociated alpha included. Used by the image-library step only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvo/image/rgba_widen.h"

namespace orvo::image {

// False when `path` is a tiled TIFF whose stated tile holds more bytes than the largest of its
// tiles' stored bytes can decode to: the image library sizes its tile buffer from the header.
bool tiles_fit_their_bytes(const std::string& path);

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
    // palette, the red, green and blue of its entry; for grey looked up, one.
    std::uint32_t samples_per_pixel() const { return table_.empty() ? (cmyk_ ? samples_ - 1 : samples_) : looked_up_; }
    // The type of the delivered samples: 64-bit floats arrive as 32-bit ones, bilevel samples as
    // bytes of 0 or 255.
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
    unsigned bytes_ = 1;     // stored bytes a sample; 1 for bilevel samples
    std::uint16_t bits_ = 8; // stored bits a sample
    std::uint16_t predictor_ = 1, compression_ = 1;
    bool min_is_white_ = false;
    bool cmyk_ = false;
    // The bytes each stored value stands for, `looked_up_` a value: a palette's red, green and
    // blue, or grey scaled to bytes; empty when the samples are delivered as stored.
    std::vector<std::uint8_t> table_;
    unsigned looked_up_ = 0;
    bool swapped_ = false;   // the file's byte order is not the machine's
    bool lsb_first_ = false; // the stored bytes hold their bits last first (FillOrder 2)
    bool tiled_ = false, deflate_ = false;
    sample_type type_ = sample_type::u8;
};

} // namespace orvo::image
