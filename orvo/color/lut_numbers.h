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

// As the C library's atof on one white-space-free token: the longest leading number, an optional
// "+" included, and 0 when there is none. Infinities and NaN stay as they are.
inline float atof_token(std::string_view token) {
    const char* first = token.data();
    const char* last = first + token.size();
    if (first < last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+')
        ++first;
    float v = 0.0f;
    if (parse_float(first, last, v) == first)
        return 0.0f;
    return v;
}

// As std::stol in base 10: leading white space, an optional sign, then digits; false when no digit
// follows or the value does not fit.
inline bool stol_text(std::string_view text, long& out) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && text[i] == '+' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9')
        ++i;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), out, 10);
    return r.ec == std::errc();
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace orvo::color::cube_numbers
