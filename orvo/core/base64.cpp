/*
 * Converts bytes to Base64 text and back by regrouping 24 bits at a time: three bytes on one side,
 * four 6-bit alphabet indexes on the other.
 */
#include "orvo/core/base64.h"

namespace orvo::core {

const std::string base64_chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode_old(const unsigned char* data, std::size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
        const unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += base64_chars[(v >> shift) & 63];
    }
    const std::size_t left = length - i;
    if (left > 0) {
        // Missing bytes count as zero bits; "=" stands in for the characters that would carry no
        // data.
        unsigned v = unsigned{data[i]} << 16;
        if (left == 2)
            v |= unsigned{data[i + 1]} << 8;
        out += base64_chars[(v >> 18) & 63];
        out += base64_chars[(v >> 12) & 63];
        out += left == 2 ? base64_chars[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<unsigned char> decode_old(const std::string& text) {
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned group = 0;
    int count = 0;
    for (const char c : text) {
        const auto pos = c == '=' ? std::string::npos : base64_chars.find(c);
        if (pos == std::string::npos)
            break;
        group = (group << 6) | static_cast<unsigned>(pos);
        if (++count == 4) {
            out.push_back(static_cast<unsigned char>(group >> 16));
            out.push_back(static_cast<unsigned char>(group >> 8));
            out.push_back(static_cast<unsigned char>(group));
            group = 0;
            count = 0;
        }
    }
    if (count >= 2) {
        // Moves the leftover bits to where a full group has them: "TQ" holds 0x4D0, shifted by 12
        // to 0x4D0000, whose top byte is "M". A single leftover character has only 6 bits and
        // yields no byte.
        group <<= 6 * (4 - count);
        out.push_back(static_cast<unsigned char>(group >> 16));
        if (count == 3)
            out.push_back(static_cast<unsigned char>(group >> 8));
    }
    return out;
}

} // namespace orvo::core
