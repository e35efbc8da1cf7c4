// The blocks (strips or tiles) of a deflate TIFF checked apart from the image library: for a block
// it cannot inflate whole, the library copies what its own buffer holds, and may not say so; nor
// does it check a stream's checksum. Used by the image-library step only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvo/image/inflate_block.h"

namespace orvo::image {

class deflate_strips {
public:
    // Nothing when `path` is not a TIFF whose first image is in strips or tiles of deflate data.
    static std::optional<deflate_strips> open(const std::string& path);

    deflate_strips(deflate_strips&&) noexcept;
    deflate_strips& operator=(deflate_strips&&) noexcept;
    ~deflate_strips();

    // The first row of the first band (a strip, or a row of tiles) holding rows in [first, end)
    // with a block (of any plane) whose bytes the file does not hold whole or that do not start a
    // deflate stream; `end` when there is none. A few bytes a block: the library is asked only for
    // the rows before it.
    std::uint32_t first_unreadable_row(std::uint32_t first, std::uint32_t end) const;

    // The same for a block that does not inflate to the end of its stream, checksum right, with at
    // least the bytes of its rows, which takes an inflate of every block. Safe to call from several
    // threads at once.
    std::uint32_t first_bad_row(std::uint32_t first, std::uint32_t end) const;

private:
    deflate_strips() = default;
    bool starts_whole(std::size_t block) const;
    bool inflates_whole(std::size_t block, std::uint64_t expected, block_inflater& in, byte_buffer& out) const;
    // The first band in [from, to) with a block that fails, inflated or only its start looked at;
    // `to` when none does.
    std::uint32_t first_bad_band(std::uint32_t from, std::uint32_t to, bool inflated) const;

    struct file;
    std::unique_ptr<file> file_;
    std::vector<std::uint64_t> offsets_, byte_counts_;
    std::uint64_t file_size_ = 0;
    bool lsb_first_ = false; // the stored bytes hold their bits last first (FillOrder 2)
    std::uint32_t height_ = 0, band_rows_ = 1, bands_ = 0, across_ = 1, planes_ = 1;
    std::uint64_t block_bytes_ = 0, last_block_bytes_ = 0; // inflated size of a block, and of one of the last band
};

} // namespace orvo::image
