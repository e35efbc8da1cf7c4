// `.cube` texts that every reader of the colour module and of the render system must take alike:
// files they all read as the same 2-point table, and files they all refuse, each with the words its
// one error line holds ("{who}: {path} {reason}, file refused"). Plain data; shared by the colour
// and the render-system tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace orvo::color::testing {

// Entry i of the 2-point table every accepted case holds.
inline std::vector<float> two_point_table() {
    std::vector<float> t;
    for (int i = 0; i < 8; ++i) {
        t.push_back(static_cast<float>(i) / 8.0f);
        t.push_back(0.5f);
        t.push_back(1.0f - static_cast<float>(i) / 16.0f);
    }
    return t;
}

// `count` entry lines of two_point_table() from entry `first` on.
inline std::string two_point_rows(int count = 8, const std::string& eol = "\n", int first = 0) {
    std::string s;
    const auto t = two_point_table();
    for (int i = first; i < first + count; ++i)
        s += std::to_string(t[i * 3]) + " " + std::to_string(t[i * 3 + 1]) + " " + std::to_string(t[i * 3 + 2]) + eol;
    return s;
}

struct cube_case {
    const char* name;
    std::string text;
    const char* reason = "";      // refused: words of the one error line (a quoted line whole)
    bool skips_long_line = false; // a line longer than the readers' cap is skipped unheld
    int zero_entry = -1;          // accepted: this entry reads as (0, 0, 0) ("nan nan nan")
};

// The table an accepted case holds.
inline std::vector<float> expected_table(const cube_case& c) {
    auto t = two_point_table();
    if (c.zero_entry >= 0)
        std::fill_n(t.begin() + c.zero_entry * 3, 3, 0.0f);
    return t;
}

// UTF-8's byte-order mark, which some editors put in front of a file's first line.
inline std::string bom() { return "\xEF\xBB\xBF"; }

// Whether `line` has the one shape of a reader's refusal: "{who}: {path} {reason}, file refused",
// with no byte-order mark in what it quotes.
inline bool is_refusal_line(const std::string& line, const std::string& who, const std::string& path) {
    const std::string head = who + ": " + path + " ";
    const std::string tail = ", file refused";
    return line.size() > head.size() + tail.size() && line.starts_with(head) && line.ends_with(tail) &&
           line.find(bom()) == std::string::npos;
}

inline std::vector<cube_case> accepted_cube_cases() {
    const std::string size2 = "LUT_3D_SIZE 2\n";
    return {
        {"a TITLE that mentions the size keyword", "TITLE \"LUT_3D_SIZE 5 test\"\n" + size2 + two_point_rows()},
        {"a comment that holds a size line", "# LUT_3D_SIZE 3\n" + size2 + two_point_rows()},
        {"a size line indented by a tab", "\tLUT_3D_SIZE 2\r\n" + two_point_rows(8, "\r\n")},
        {"the unit domain written out",
         "TITLE \"t\"\nDOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n" + size2 + two_point_rows()},
        {"the unit domain after the size line, CRLF",
         "LUT_3D_SIZE 2\r\nDOMAIN_MIN 0 0 0\r\nDOMAIN_MAX 1 1 1\r\n" + two_point_rows(8, "\r\n")},
        {"the unit input range", "LUT_3D_INPUT_RANGE 0.000000 1.000000\n" + size2 + two_point_rows()},
        {"a comment after the size", "LUT_3D_SIZE 2 # 2 points\n" + two_point_rows()},
        {"a comment after the size, no blank, CRLF", "LUT_3D_SIZE 2#2\r\n" + two_point_rows(8, "\r\n")},
        {"a byte-order mark before the size line", bom() + size2 + two_point_rows()},
        {"the unit domain with a comment after the table", size2 + two_point_rows() + "DOMAIN_MAX 1 1 1 # unit\n"},
        // A domain line means the same in any letter case.
        {"a lower-case unit domain", "domain_min 0 0 0\ndomain_max 1 1 1\n" + size2 + two_point_rows()},
        {"a mixed-case unit domain", "Domain_Max 1 1 1\n" + size2 + two_point_rows()},
        {"a lower-case unit input range after the size line", size2 + "lut_3d_input_range 0 1\n" + two_point_rows()},
        {"a lower-case unit domain after the table", size2 + two_point_rows() + "domain_min 0 0 0\n"},
        // NaN reads as 0, as the table's own 0 here; a line of text is no entry wherever it stands.
        {"a nan value", size2 + "nan 0.5 1\n" + two_point_rows(7, "\n", 1)},
        {"a white corner of nan", size2 + two_point_rows(7) + "nan nan nan\n", "", false, 7},
        {"a note before the size line and among the entries",
         "Note made here\n" + size2 + two_point_rows(4) + "Note made here\n" + two_point_rows(4, "\n", 4)},
    };
}

inline std::vector<cube_case> refused_cube_cases() {
    const std::string size2 = "LUT_3D_SIZE 2\n";
    std::string comments;
    while (comments.size() < (5u << 20))
        comments += "# " + std::string(97, '-') + "\n";
    const std::string long_line(3u << 20, '0'); // no line feed in it
    return {
        {"one line short", size2 + two_point_rows(7), "holds 7 of 8 entries"},
        {"an empty file", "", "LUT_3D_SIZE line, file refused"},
        {"size 0", "LUT_3D_SIZE 0\n" + two_point_rows(), "gives the size 0"},
        {"size 257", "LUT_3D_SIZE 257\n" + two_point_rows(), "gives the size 257, out of range (1..256)"},
        {"text after the size", "LUT_3D_SIZE 2 two\n" + two_point_rows(),
         "holds an invalid size line (LUT_3D_SIZE 2 two)"},
        // A size keyword is upper case; one in other letter case is refused wherever it stands.
        {"a lower-case size keyword", "lut_3d_size 2\n" + two_point_rows(), "keyword in other letter case"},
        {"a lower-case 1D size after the table", size2 + two_point_rows() + "lut_1d_size 2\n",
         "keyword in other letter case"},
        // A domain other than 0..1 is refused in any letter case.
        {"a lower-case domain up to 2", "domain_max 2 2 2\n" + size2 + two_point_rows(),
         "input domain other than 0..1"},
        {"a lower-case input range after the size line", size2 + "lut_3d_input_range 0 2\n" + two_point_rows(),
         "input domain other than 0..1"},
        {"a mixed-case domain from -1 after the table", size2 + two_point_rows() + "Domain_Min -1 -1 -1\n",
         "input domain other than 0..1"},
        {"one entry too many", size2 + two_point_rows() + "0.5 0.5 0.5\n", "holds more than 8 entries"},
        {"a nan entry too many", size2 + two_point_rows() + "nan nan nan\n", "holds more than 8 entries"},
        {"an entry before the size line", two_point_rows(1) + size2 + two_point_rows(),
         "an entry before its size line"},
        {"an entry of two numbers", size2 + two_point_rows(3) + "0.5 0.5\n" + two_point_rows(5, "\n", 3),
         "an entry that is not three numbers"},
        {"an entry of four numbers", size2 + "0 0.5 1 1\n" + two_point_rows(7, "\n", 1),
         "an entry that is not three numbers"},
        // A quoted line is given without a byte-order mark and without the carriage return of CRLF.
        {"a domain up to 2 after a byte-order mark", bom() + "DOMAIN_MAX 2 2 2\n" + size2 + two_point_rows(),
         "holds an input domain other than 0..1, which is not supported (DOMAIN_MAX 2 2 2)"},
        {"an entry before the size line after a byte-order mark, CRLF",
         bom() + two_point_rows(1, "\r\n") + size2 + two_point_rows(),
         "holds an entry before its size line (0.000000 0.500000 1.000000)"},
        {"a lower-case size keyword after a byte-order mark", bom() + "lut_3d_size 2\n" + two_point_rows(),
         "holds a size keyword in other letter case, which is not supported (lut_3d_size 2)"},
        {"text after the size after a byte-order mark, CRLF", bom() + "LUT_3D_SIZE 2 two\r\n" + two_point_rows(),
         "holds an invalid size line (LUT_3D_SIZE 2 two)"},
        {"a domain line of two values after a byte-order mark", bom() + "DOMAIN_MAX 1 1\n" + size2 + two_point_rows(),
         "holds an invalid domain line (DOMAIN_MAX 1 1)"},
        {"a domain up to 2 after the table", size2 + two_point_rows() + "DOMAIN_MAX 2 2 2\n",
         "input domain other than 0..1"},
        {"a 1D shaper after the table", size2 + two_point_rows() + "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n",
         "1D shaper tables are not supported"},
        {"a domain up to 2", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n" + size2 + two_point_rows(),
         "input domain other than 0..1"},
        {"a domain from -0.5 after the size line", size2 + "DOMAIN_MIN -0.5 -0.5 -0.5\n" + two_point_rows(),
         "input domain other than 0..1"},
        {"an input range up to 4", "LUT_3D_INPUT_RANGE 0 4\n" + size2 + two_point_rows(),
         "input domain other than 0..1"},
        {"a domain line of two values", "DOMAIN_MAX 1 1\n" + size2 + two_point_rows(), "invalid domain line"},
        {"megabytes of comments after 8 entries", size2 + two_point_rows() + comments, "is far too large"},
        {"a last line of megabytes without a line feed", size2 + two_point_rows(7) + long_line, "holds 7 of 8 entries",
         true},
        {"a file of one line without a line feed", "LUT_3D_SIZE 2 " + long_line, "LUT_3D_SIZE line, file refused",
         true},
    };
}

} // namespace orvo::color::testing
