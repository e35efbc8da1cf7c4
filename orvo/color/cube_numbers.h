// Locale-free number reading for the `.cube` readers of the colour module and the render system.
// Pure functions on byte ranges; any thread.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <fast_float/fast_float.h>

namespace orvo::color::cube_numbers {

// One float in general format with "." as the decimal point, from `first` up to `last`. On success
// `value` is set and the position after the number returned; on failure `first` is returned.
inline const char* parse_float(const char* first, const char* last, float& value) {
    if (first >= last)
        return first;
    const auto r = fast_float::from_chars(first, last, value, fast_float::chars_format::general);
    return r.ec == std::errc() ? r.ptr : first;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Space and tab, which separate the values of a line.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
// White space as the C library's isspace in the C locale.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One value of a `.cube` line: parse_float after an optional "+", as the C library reads numbers.
inline const char* parse_value(const char* first, const char* last, float& value) {
    const char* p = first;
    if (p < last && *p == '+' && last - p > 1 && p[1] != '-' && p[1] != '+')
        ++p;
    const char* next = parse_float(p, last, value);
    return next == p ? first : next;
}

} // namespace orvo::color::cube_numbers
