// The strips of a deflate TIFF checked apart from the image library: for a strip it cannot inflate
// whole, the library copies what its own strip buffer holds, and may not say so. Used by the
// image-library step only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo::image {

class deflate_strips {
public:
    // Nothing when `path` is not a TIFF whose first image is in strips of deflate data.
    static std::optional<deflate_strips> open(const std::string& path);

    deflate_strips(deflate_strips&&) noexcept;
    deflate_strips& operator=(deflate_strips&&) noexcept;
    ~deflate_strips();

    // The first row of the first strip holding rows in [first, end) (of any plane) whose bytes the
    // file does not hold whole or that do not start a deflate stream; `end` when there is none. A
    // few bytes a strip: the library is asked only for the rows before it.
    std::uint32_t first_unreadable_row(std::uint32_t first, std::uint32_t end) const;

    // The same for a strip whose bytes do not inflate to the bytes of its rows, which takes an
    // inflate of every strip. Safe to call from several threads at once.
    std::uint32_t first_bad_row(std::uint32_t first, std::uint32_t end) const;

private:
    deflate_strips() = default;
    bool starts_whole(std::size_t strip) const;
    bool inflates_whole(std::size_t strip, std::uint64_t expected) const;
    // The first strip index in [from, to) that fails for some plane, inflated or only its start
    // looked at; `to` when none does.
    std::uint32_t first_bad_strip(std::uint32_t from, std::uint32_t to, bool inflated) const;

    struct file;
    std::unique_ptr<file> file_;
    std::vector<std::uint64_t> offsets_, byte_counts_;
    std::uint64_t file_size_ = 0;
    std::uint32_t height_ = 0, rows_per_strip_ = 1, strips_per_plane_ = 0, planes_ = 1;
    std::uint64_t strip_bytes_ = 0, last_strip_bytes_ = 0; // inflated size of a full and of the last strip
};

} // namespace orvo::image
