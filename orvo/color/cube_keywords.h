// Keyword lines of `.cube` files and the size rules shared by every reader of the colour module and
// the render system (cube_table_parser holds the whole line rule). Keywords open their line
// (leading white space and a byte-order mark aside); a keyword inside a TITLE or a comment is text.
// Size keywords are upper case; domain keywords are read in any letter case. Pure functions apart
// from the refusal lines they log; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::color::cube_keywords {

// other_case: a size keyword in other letter case ("lut_3d_size"), which no reader takes for the
// keyword nor skips as text. A domain keyword in other letter case ("Domain_Max") is that keyword.
enum class keyword { none, size_3d, size_1d, domain_min, domain_max, input_range_3d, input_range_1d, other_case };

// The keyword a line opens with after a UTF-8 byte-order mark and leading spaces, tabs and carriage
// returns; `rest` is the text after it. Matched as a prefix, so "LUT_3D_SIZE2" is a size line (and
// a malformed one).
keyword keyword_of(std::string_view line, std::string_view& rest);

inline bool is_domain(keyword k) {
    return k == keyword::domain_min || k == keyword::domain_max || k == keyword::input_range_3d ||
           k == keyword::input_range_1d;
}

// What may follow a keyword's values or an entry: white space, then nothing or a comment.
bool only_space_or_comment(std::string_view s);

// The size after a size keyword: a space or tab, an unsigned decimal, then white space only or a
// comment ("#" and any text).
bool parse_size(std::string_view rest, std::uint64_t& n);

// Tables are read for the input domain 0..1 only: true when a domain line (DOMAIN_MIN three zeros,
// DOMAIN_MAX three ones, LUT_1D_INPUT_RANGE or LUT_3D_INPUT_RANGE 0 and 1, then white space or a
// comment) names it. Otherwise logs the refusal at error level as "{who}: ..." with the file and the
// line, and returns false.
bool domain_is_unit(keyword k, std::string_view rest, std::string_view who, const std::string& path,
                    std::string_view line);

// What every reader makes of a keyword line other than a size line wherever it stands: false, with
// one error line, for a size keyword in other letter case or a domain other than 0..1 (in any
// letter case); true for any other line.
bool keyword_line_ok(keyword k, std::string_view rest, std::string_view who, const std::string& path,
                     std::string_view line);

// Most bytes a file may hold after its size line: a kilobyte a row and room for long comments.
constexpr std::uint64_t max_table_bytes(std::uint64_t rows) { return rows * 1024 + (4u << 20); }

// Whether the `rest_bytes` after the size line suit `rows` data lines: at least the fewest bytes
// that hold them ("0 0 0" and a line feed each, the last without one) and at most
// max_table_bytes, so neither a table the file cannot hold is allocated nor a file far larger than
// its table read to its end. Logs the refusal at error level as "{who}: {path} is too short (far
// too large) for {what}, abort".
bool table_fits(std::uint64_t rest_bytes, std::uint64_t rows, std::string_view who, const std::string& path,
                std::string_view what);

} // namespace orvo::color::cube_keywords
