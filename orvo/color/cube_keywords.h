// Keyword lines of `.cube` files and the size rules shared by every reader of the colour module and
// the render system (cube_table_parser holds the whole line rule and writes every refusal line).
// Keywords open their line (leading white space and a byte-order mark aside, which the parser takes
// off); a keyword inside a TITLE or a comment is text. Size keywords are upper case; domain keywords
// are read in any letter case. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvo::color::cube_keywords {

// other_case: a size keyword in other letter case ("lut_3d_size"), which no reader takes for the
// keyword nor skips as text. A domain keyword in other letter case ("Domain_Max") is that keyword.
enum class keyword { none, size_3d, size_1d, domain_min, domain_max, input_range_3d, input_range_1d, other_case };

// The keyword `text` opens with (a line without its byte-order mark and leading white space); `rest`
// is the text after it. Matched as a prefix, so "LUT_3D_SIZE2" is a size line (and a malformed one).
keyword keyword_of(std::string_view text, std::string_view& rest);

inline bool is_domain(keyword k) {
    return k == keyword::domain_min || k == keyword::domain_max || k == keyword::input_range_3d ||
           k == keyword::input_range_1d;
}

// What may follow a keyword's values or an entry: white space, then nothing or a comment.
bool only_space_or_comment(std::string_view s);

// The size after a size keyword: a space or tab, an unsigned decimal, then white space only or a
// comment ("#" and any text).
bool parse_size(std::string_view rest, std::uint64_t& n);

// What every reader makes of a keyword line other than a size line wherever it stands: empty for a
// line it takes, else why the file is refused ("holds ..."): a size keyword in other letter case, a
// domain line that is malformed or names a domain other than 0..1 (in any letter case). Tables are
// read for the input domain 0..1 only: DOMAIN_MIN three zeros, DOMAIN_MAX three ones,
// LUT_1D_INPUT_RANGE or LUT_3D_INPUT_RANGE 0 and 1, then white space or a comment.
std::string_view keyword_line_refusal(keyword k, std::string_view rest);

// Most bytes a file may hold after its size line: a kilobyte a row and room for long comments.
constexpr std::uint64_t max_table_bytes(std::uint64_t rows) { return rows * 1024 + (4u << 20); }

// Whether the `rest_bytes` after the size line suit `rows` data lines: at least the fewest bytes
// that hold them ("0 0 0" and a line feed each, the last without one) and at most
// max_table_bytes, so neither a table the file cannot hold is allocated nor a file far larger than
// its table read to its end. Empty when they do, else why the file is refused: "is too short for
// {what}" or "is far too large ({rest_bytes} bytes) for {what}".
std::string table_misfit(std::uint64_t rest_bytes, std::uint64_t rows, std::string_view what);

} // namespace orvo::color::cube_keywords
