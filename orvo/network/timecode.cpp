/*
 * Converts a timecode to text and back. Parsing splits the text at its colons, turns each piece
 * into a checked 32-bit number and keeps its low byte; the fields are not checked against clock
 * ranges.
 */
#include "orvo/network/timecode.h"

#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvo/core/string_utils.h"

namespace orvo::network {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Decimal 32-bit conversion: leading white space, an optional sign, digits, trailing white space.
std::int32_t to_int32(const std::string& piece) {
    const char* p = piece.data();
    const char* end = p + piece.size();
    while (p < end && is_space(*p))
        ++p;
    while (end > p && is_space(end[-1]))
        --end;
    // The sign is taken off here because from_chars for an unsigned type accepts none. A second
    // sign, as in "+-5", fails the digit test below.
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end || !std::isdigit(static_cast<unsigned char>(*p)))
        throw std::range_error("timecode: not a number: \"" + piece + "\"");
    std::uint64_t magnitude = 0;
    const auto [stop, ec] = std::from_chars(p, end, magnitude, 10);
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (ec == std::errc::result_out_of_range || (ec == std::errc{} && magnitude > limit))
        throw std::range_error("timecode: out of 32-bit range: \"" + piece + "\"");
    // Characters left after the digits make the piece invalid, as in "12a" or "1 2".
    if (ec != std::errc{} || stop != end)
        throw std::range_error("timecode: not a number: \"" + piece + "\"");
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude));
}

// Values outside a byte wrap instead of failing: "300" gives 44 and "-1" gives 255.
std::uint8_t low_byte(const std::string& piece) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(to_int32(piece)) & 0xFFu);
}

} // namespace

const char* timecode::to_string() const {
    return core::string_utils::string_fmt("%02d:%02d:%02d:%02d", hours, minutes, seconds, frames);
}

timecode timecode::from_string(const char* text) {
    const auto pieces = core::string_utils::split(text ? text : "", ":");
    timecode tc;
    // Four pieces leave no room for a dot: in "1:2:3:4.5" the last piece is not a number and
    // throws.
    if (pieces.size() == 4) {
        tc.hours = low_byte(pieces[0]);
        tc.minutes = low_byte(pieces[1]);
        tc.seconds = low_byte(pieces[2]);
        tc.frames = low_byte(pieces[3]);
    } else if (pieces.size() == 3) {
        // "01:02:03.04" arrives as three pieces, and the last one splits into seconds 3 and frames
        // 4.
        const auto sub = core::string_utils::split(pieces[2], ".");
        if (sub.size() == 2) {
            tc.hours = low_byte(pieces[0]);
            tc.minutes = low_byte(pieces[1]);
            tc.seconds = low_byte(sub[0]);
            tc.frames = low_byte(sub[1]);
        }
    }
    return tc;
}

} // namespace orvo::network
