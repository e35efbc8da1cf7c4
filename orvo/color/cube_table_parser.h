// The one line rule of every `.cube` reader, the colour module's two and the render system's, so
// that each reads a file as the same table or refuses it for the same reason. Lines in file order:
// - blank lines and comments ("#") are skipped wherever they stand;
// - keyword lines are checked wherever they stand (cube_keywords::keyword_line_refusal); a size line of
//   the other kind of table refuses the file (no reader applies a 1D shaper), as does a second one;
// - the size line opens the table: N from 1, and up to lut::max_size for a 3D table;
// - an entry is a line that opens with a number ("nan" and "inf" in any case included): exactly
//   three numbers separated by spaces or tabs, then white space or a comment; NaN and infinities
//   read as 0. A malformed entry, an entry before the size line and one entry more than the table
//   holds refuse the file;
// - any other line (TITLE, a note, a keyword no reader knows) is text and skipped.
// Each refusal logs one error line "{who}: {path} {reason}, file refused" and ends the parse; a
// reason that quotes a line gives it without a byte-order mark or the carriage return of a CRLF
// end. One parser per file and thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvo/color/cube_keywords.h"

namespace orvo::color {

// The kind of table a reader takes; `either` for a size probe that takes the file's own.
enum class cube_table_kind { either, lut_3d, lut_1d };

class cube_table_parser {
public:
    enum class step {
        more,    // a line that changes nothing
        size,    // the size line: size(), kind() and rows() hold it
        entry,   // an entry, stored when a table was given
        refused, // the file is refused; the error line is logged
    };

    cube_table_parser(std::string_view who, const std::string& path, cube_table_kind kind);

    // The next line, without its line feed (a carriage return may stay). After `refused` every
    // line is refused.
    step line(std::string_view line);

    // Where entries go from now on: `stride` floats each (3, or 4 with 1.0 as the fourth), room for
    // rows() of them. Until it is called entries are counted only.
    void store_into(float* table, unsigned stride) {
        m_table = table;
        m_stride = stride;
    }

    // After the size line: whether the `rest_bytes` after it suit rows() entries
    // (cube_keywords::table_misfit), checked before a table is allocated; otherwise refuses.
    bool fits(std::uint64_t rest_bytes);

    std::uint64_t size() const { return m_size; }
    cube_table_kind kind() const { return m_kind; }
    // Entries of the table: N^3 for 3D, N for 1D; 0 before the size line.
    std::uint64_t rows() const { return m_rows; }
    std::uint64_t entries() const { return m_entries; }
    bool refused() const { return m_refused; }

    // At the end of the file (or of its read, `read_failed`): true when the size line and all rows()
    // entries were read; otherwise logs why, unless a refusal already did.
    bool finish(bool read_failed);

private:
    step keyword_line(cube_keywords::keyword k, std::string_view rest, std::string_view line);
    step size_line(cube_keywords::keyword k, std::string_view rest, std::string_view line);
    step entry_line(std::string_view text, std::string_view line);
    // Logs "{who}: {path} {reason}, file refused", the one shape of every refusal.
    step refuse(std::string_view reason);

    std::string_view m_who;
    std::string m_path;
    cube_table_kind m_kind;
    bool m_found = false;
    bool m_refused = false;
    std::uint64_t m_size = 0;
    std::uint64_t m_rows = 0;
    std::uint64_t m_entries = 0;
    float* m_table = nullptr;
    unsigned m_stride = 3;
};

} // namespace orvo::color
