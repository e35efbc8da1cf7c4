/*
 * Builds a table from lines fed one at a time. line() sorts each into blank, entry, keyword or
 * plain text; the size line fixes m_rows, against which entries are counted as they come and once
 * more in finish(). Every refusal passes through refuse(), whose flag stops later lines. A caller
 * that wants the values calls store_into() after the size step and before the next line, since
 * entries already counted are not revisited.
 */
#include "orvo/color/cube_table_parser.h"

#include <cmath>

#include "orvo/color/cube_numbers.h"
#include "orvo/color/lut.h"
#include "orvo/core/logger.h"

namespace orvo::color {
namespace {

using cube_keywords::keyword;
using cube_numbers::is_blank;
using cube_numbers::is_space;

// Editors that save UTF-8 may put a byte-order mark in front of the first line.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A line as a refusal quotes it: without a byte-order mark and the carriage return of a CRLF end.
std::string quoted(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return " (" + std::string(line) + ")";
}

// A value must end at white space, a comment or the end of the line, so "1.0abc" is not a number.
bool ends_value(const char* p, const char* end) { return p == end || is_space(*p) || *p == '#'; }

// Whether a line (leading white space gone) that opens with a letter opens with a number word
// ("nan", "Inf", "infinity"), which "Note" or "info" are not.
bool opens_with_number_word(std::string_view text) {
    float v = 0.0f;
    const char* end = text.data() + text.size();
    // Only the extent of the number matters, its value is dropped. In "info" the parse stops after
    // "inf", and the "o" that follows makes the line text.
    const char* next = cube_numbers::parse_float(text.data(), end, v);
    return next != text.data() && ends_value(next, end);
}

// Three values separated by blanks, then white space or a comment; non-finite values read as 0.
bool parse_entry(std::string_view text, float out[3]) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            // Stricter than ends_value, which also lets a value end at "#": in "1 2#3" the second
            // value is fine, but the third is missing and the entry fails.
            if (p == end || !is_blank(*p))
                return false;
            while (p < end && is_blank(*p))
                ++p;
        }
        float v = 0.0f;
        const char* next = cube_numbers::parse_value(p, end, v);
        if (next == p || !ends_value(next, end))
            return false;
        out[i] = std::isfinite(v) ? v : 0.0f;
        p = next;
    }
    // A fourth number fails here: "0 0 0 1" leaves " 1" behind.
    return cube_keywords::only_space_or_comment(std::string_view(p, static_cast<std::size_t>(end - p)));
}

} // namespace

// The path is copied, but `who` is kept as a view, so its text must outlive the parser.
cube_table_parser::cube_table_parser(std::string_view who, const std::string& path, cube_table_kind kind)
    : m_who(who), m_path(path), m_kind(kind) {}

cube_table_parser::step cube_table_parser::refuse(std::string_view reason) {
    core::log()->error("{}: {} {}, file refused", m_who, m_path, reason);
    // line() and finish() test this flag first, so they log no second reason for the same file.
    m_refused = true;
    return step::refused;
}

// Call it after the size line, which sets the kind and row count used here. A 3D size of 33 is
// described as "33^3 entries".
bool cube_table_parser::fits(std::uint64_t rest_bytes) {
    const std::string what =
        m_kind == cube_table_kind::lut_3d ? std::to_string(m_size) + "^3 entries" : std::to_string(m_rows) + " entries";
    const std::string misfit = cube_keywords::table_misfit(rest_bytes, m_rows, what);
    if (!misfit.empty())
        refuse(misfit);
    // Also false when the file was refused before this call.
    return !m_refused;
}

cube_table_parser::step cube_table_parser::line(std::string_view line) {
    if (m_refused)
        return step::refused;
    // Taken off any line, not just the first, and before the line is quoted or logged.
    if (line.starts_with(byte_order_mark))
        line.remove_prefix(byte_order_mark.size());
    std::string_view text = line;
    // Carriage returns count as white space, so an empty line with a CRLF end is blank as well.
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    if (text.empty() || text.front() == '#')
        return step::more;
    // Entries first: they are nearly every line, and no keyword opens with a digit, sign or point.
    const char c = text.front();
    // The first character alone decides, so a line such as "- note" is treated as an entry and
    // refuses the file instead of being skipped as text.
    if (cube_numbers::is_digit(c) || c == '-' || c == '+' || c == '.')
        return entry_line(text, line);
    std::string_view rest;
    const keyword k = cube_keywords::keyword_of(text, rest);
    if (k != keyword::none)
        return keyword_line(k, rest, line);
    if (opens_with_number_word(text))
        return entry_line(text, line);
    core::log()->debug("{}: ignoring line: {}", m_who, line);
    return step::more;
}

cube_table_parser::step cube_table_parser::keyword_line(keyword k, std::string_view rest, std::string_view line) {
    // Only exact size keywords go this way; other_case goes on to keyword_line_refusal, which
    // refuses it.
    if (k == keyword::size_3d || k == keyword::size_1d)
        return size_line(k, rest, line);
    const std::string_view refusal = cube_keywords::keyword_line_refusal(k, rest);
    return refusal.empty() ? step::more : refuse(std::string(refusal) + quoted(line));
}

cube_table_parser::step cube_table_parser::size_line(keyword k, std::string_view rest, std::string_view line) {
    const cube_table_kind kind = k == keyword::size_3d ? cube_table_kind::lut_3d : cube_table_kind::lut_1d;
    // A 1D table beside a 3D one is a shaper, which no reader applies: its rows would be misread.
    if (m_found && kind != m_kind)
        return refuse("holds a 1D and a 3D size line (1D shaper tables are not supported)");
    // With `either`, the first size line picks the kind.
    if (m_kind != cube_table_kind::either && kind != m_kind)
        return refuse(kind == cube_table_kind::lut_1d
                          ? "holds a 1D table where a 3D table is read (1D shaper tables are not supported)"
                          : "holds a 3D table where a 1D table is read");
    if (m_found)
        return refuse("holds a second size line");
    std::uint64_t n = 0;
    if (!cube_keywords::parse_size(rest, n))
        return refuse("holds an invalid size line" + quoted(line));
    if (n == 0)
        return refuse("gives the size 0");
    // Checked before n is cubed below. A 1D size has no upper limit here; fits() weighs it against
    // the file's size.
    if (kind == cube_table_kind::lut_3d && n > lut::max_size)
        return refuse("gives the size " + std::to_string(n) + ", out of range (1.." + std::to_string(lut::max_size) +
                      ")");
    m_found = true;
    // Replaces `either`, so that a later size line is compared with the kind found.
    m_kind = kind;
    m_size = n;
    m_rows = kind == cube_table_kind::lut_3d ? n * n * n : n;
    return step::size;
}

cube_table_parser::step cube_table_parser::entry_line(std::string_view text, std::string_view line) {
    if (!m_found)
        return refuse("holds an entry before its size line" + quoted(line));
    // Tested before anything is stored, which keeps writes within the rows() entries the caller
    // made room for.
    if (m_entries == m_rows)
        return refuse("holds more than " + std::to_string(m_rows) + " entries");
    float v[3];
    if (!parse_entry(text, v))
        return refuse("holds an entry that is not three numbers" + quoted(line));
    if (m_table) {
        // With a stride of 4, entry 2 starts at float 8 and its fourth value lands in float 11.
        float* at = m_table + m_entries * m_stride;
        at[0] = v[0];
        at[1] = v[1];
        at[2] = v[2];
        if (m_stride > 3)
            at[3] = 1.0f;
    }
    // Counted with or without a table, so a caller that stores nothing can still use finish().
    ++m_entries;
    return step::entry;
}

bool cube_table_parser::finish(bool read_failed) {
    if (m_refused)
        return false;
    // Comes first, so that a failed read is not reported as a missing size line or missing
    // entries.
    if (read_failed)
        refuse("could not be read to its end");
    else if (!m_found)
        refuse(m_kind == cube_table_kind::lut_3d   ? "holds no LUT_3D_SIZE line"
               : m_kind == cube_table_kind::lut_1d ? "holds no LUT_1D_SIZE line"
                                                   : "holds no LUT_1D_SIZE or LUT_3D_SIZE line");
    else if (m_entries != m_rows)
        refuse("holds " + std::to_string(m_entries) + " of " + std::to_string(m_rows) + " entries");
    return !m_refused;
}

} // namespace orvo::color
