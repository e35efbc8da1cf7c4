// Which files go to the image library: the library tries every format it knows on a file that its
// own format refuses, and some of those read the whole file, so it is asked only for files whose
// first bytes (or, for formats without a signature, whose name) one of its formats claims.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvo::image {

// Bytes of the file's start that the test looks at; a shorter file is tested on all it has.
inline constexpr std::size_t k_probe_head_bytes = 512;

// Whether the image library may read a file that starts with `head` and is named `path`.
bool image_library_may_read(std::span<const std::uint8_t> head, std::string_view path);

} // namespace orvo::image
