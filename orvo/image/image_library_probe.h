// Which of the image library's formats a file is asked for: the library tries every format it knows
// on a file that the named format refuses, and some of those read the whole file, so a file goes to
// the one format whose signature its first bytes carry (or, for formats without a signature at the
// start, whose header parses or whose name says so), and to none when no format claims it.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvo::image {

// Bytes of the file's start that the test looks at; a shorter file is tested on all it has.
inline constexpr std::size_t k_probe_head_bytes = 512;

// What the test sees of a file: its first bytes, its last bytes (the TGA footer's 18 at most), its
// size and its path.
struct file_probe_view {
    std::span<const std::uint8_t> head;
    std::span<const std::uint8_t> tail;
    std::uint64_t size = 0;
    std::string_view path;
};

// The library's name of the format that claims the file ("png", "tiff", "ffmpeg", ...); empty when
// no format does and the library is not to be asked.
std::string_view image_library_format(const file_probe_view& file);

} // namespace orvo::image
