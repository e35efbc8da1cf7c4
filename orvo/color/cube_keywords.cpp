/*
 * Recognises the keyword that opens a line, reads the values after it and weighs a table's size
 * against the bytes left in the file. keyword_of hands back the text after the keyword, which goes
 * to parse_size for a size line and to keyword_line_refusal for the other keywords. Refusals are
 * returned as text for the caller to log, and empty text means accepted. No state is kept between
 * calls.
 */
#include "orvo/color/cube_keywords.h"

#include <charconv>

#include "orvo/color/cube_numbers.h"
#include "orvo/core/string_utils.h"

namespace orvo::color::cube_keywords {
namespace {

using cube_numbers::is_blank;
using cube_numbers::is_space;

// ASCII letters in either case, whatever the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // The size check turns the suffix test into a whole comparison; without it a longer `a` that
    // merely ends with `b` would match.
    return a.size() == b.size() && core::string_utils::ends_with_nocase(a, b);
}

struct known {
    std::string_view text;
    keyword k;
};
// No entry is a prefix of another, so their order does not decide a match.
constexpr known keywords[] = {
    {"LUT_3D_SIZE", keyword::size_3d},
    {"LUT_1D_SIZE", keyword::size_1d},
    {"DOMAIN_MIN", keyword::domain_min},
    {"DOMAIN_MAX", keyword::domain_max},
    {"LUT_3D_INPUT_RANGE", keyword::input_range_3d},
    {"LUT_1D_INPUT_RANGE", keyword::input_range_1d},
};

// `count` numbers after a separator, then white space or a comment; false when the line holds
// anything else.
bool parse_numbers(std::string_view rest, float* out, int count) {
    // keyword_of matches prefixes only, so this is where "DOMAIN_MINX 0 0 0" fails.
    if (rest.empty() || !is_blank(rest.front()))
        return false;
    const char* p = rest.data();
    const char* end = p + rest.size();
    for (int i = 0; i < count; ++i) {
        const char* start = p;
        while (p < end && is_blank(*p))
            ++p;
        // Without this, "0.5.5" would read as the two numbers 0.5 and .5.
        if (p == start && i > 0)
            return false;
        const char* next = cube_numbers::parse_float(p, end, out[i]);
        if (next == p)
            return false;
        p = next;
    }
    return only_space_or_comment(std::string_view(p, static_cast<std::size_t>(end - p)));
}

} // namespace

bool only_space_or_comment(std::string_view s) {
    for (const char c : s) {
        if (c == '#')
            return true;
        if (!is_space(c))
            return false;
    }
    return true;
}

keyword keyword_of(std::string_view text, std::string_view& rest) {
    // The exact pass must come first: the second one would report an upper-case size keyword as
    // other_case.
    for (const known& w : keywords)
        if (text.substr(0, w.text.size()) == w.text) {
            rest = text.substr(w.text.size());
            return w.k;
        }
    // A domain line means the same in any letter case; a size line in other letter case is refused.
    for (const known& w : keywords)
        if (equal_ignoring_case(text.substr(0, w.text.size()), w.text)) {
            rest = text.substr(w.text.size());
            return is_domain(w.k) ? w.k : keyword::other_case;
        }
    rest = {};
    return keyword::none;
}

bool parse_size(std::string_view rest, std::uint64_t& n) {
    if (rest.empty() || !is_blank(rest.front()))
        return false;
    std::size_t i = 0;
    while (i < rest.size() && is_blank(rest[i]))
        ++i;
    std::uint64_t value = 0;
    // An unsigned from_chars takes no sign and reports overflow, so "-5" and a number beyond 64
    // bits both fail. "33.5" stops at the point and is refused by the check of the remaining text.
    const auto r = std::from_chars(rest.data() + i, rest.data() + rest.size(), value, 10);
    if (r.ec != std::errc() || r.ptr == rest.data() + i)
        return false;
    if (!only_space_or_comment(std::string_view(r.ptr, static_cast<std::size_t>(rest.data() + rest.size() - r.ptr))))
        return false;
    n = value;
    return true;
}

namespace {

// A domain line's reason for a refusal; empty for the unit domain.
std::string_view domain_refusal(keyword k, std::string_view rest) {
    const bool range = k == keyword::input_range_3d || k == keyword::input_range_1d;
    float v[3] = {};
    const int count = range ? 2 : 3;
    if (!parse_numbers(rest, v, count))
        return "holds an invalid domain line";
    for (int i = 0; i < count; ++i) {
        const float want = range ? static_cast<float>(i) : (k == keyword::domain_max ? 1.0f : 0.0f);
        // NaN compares unequal to everything, so it is refused here too.
        if (v[i] != want)
            return "holds an input domain other than 0..1, which is not supported";
    }
    return {};
}

} // namespace

std::string_view keyword_line_refusal(keyword k, std::string_view rest) {
    if (k == keyword::other_case)
        return "holds a size keyword in other letter case, which is not supported";
    return is_domain(k) ? domain_refusal(k, rest) : std::string_view();
}

// A row takes at least six bytes, and the last may lack its line feed, hence the added one. Eight
// rows need 47 bytes: (47 + 1) / 6 is 8, while 46 bytes give 7 and are too short.
std::string table_misfit(std::uint64_t rest_bytes, std::uint64_t rows, std::string_view what) {
    // Compared by division: a size from a file may be near the top of the range.
    if (rows > 0 && rows > (rest_bytes + 1) / 6)
        return "is too short for " + std::string(what);
    // Tested second, once the row count is bounded by the file's size, so that a huge size from
    // the file does not wrap the product in max_table_bytes.
    if (rest_bytes > max_table_bytes(rows))
        return "is far too large (" + std::to_string(rest_bytes) + " bytes) for " + std::string(what);
    return {};
}

} // namespace orvo::color::cube_keywords
