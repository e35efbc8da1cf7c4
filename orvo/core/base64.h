// Base64 with the standard alphabet and "=" padding. The decoder never rejects input: it stops at
// the first "=" or character outside the alphabet. Both may run on any thread at once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvo::core {

// "A"-"Z", "a"-"z", "0"-"9", "+", "/".
extern const std::string base64_chars;

// 4 * ceil(length / 3) characters, padded with "=", without line breaks. data may be null when
// length is 0.
std::string encode_old(const unsigned char* data, std::size_t length);

// The bytes of the characters before the first "=" or non-alphabet character; a leftover group of
// n (1 to 3) characters gives n - 1 bytes. Padding is not checked.
std::vector<unsigned char> decode_old(const std::string& text);

} // namespace orvo::core
