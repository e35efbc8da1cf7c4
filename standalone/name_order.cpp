/*
 * Orders two names by up to three comparisons, each used only when the one before it ties. The
 * loose pass walks both names with separate cursors and notes the first difference in leading
 * zeros on the way. That note breaks a tie, and the raw bytes settle what is left.
 */
#include "standalone/name_order.h"

#include <cstddef>

namespace hyc {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// -1, 0 or 1 as a is before, the same as or after b, ignoring leading zeros and case.
int compare_loosely(std::string_view a, std::string_view b, int& zeros) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            const std::size_t a0 = i;
            const std::size_t b0 = j;
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            // An all-zero run leaves no significant digits here, so "0" and "00" tie and differ
            // only in zeros.
            const std::size_t a1 = i;
            const std::size_t b1 = j;
            while (i < a.size() && is_digit(a[i]))
                ++i;
            while (j < b.size() && is_digit(b[j]))
                ++j;
            // The longer run of significant digits is the larger number; equal lengths compare as text.
            if (i - a1 != j - b1)
                return i - a1 < j - b1 ? -1 : 1;
            // Digits are never converted to an integer, so a run of any length cannot overflow.
            if (const int c = a.substr(a1, i - a1).compare(b.substr(b1, j - b1)); c != 0)
                return c < 0 ? -1 : 1;
            // Only the first differing run counts: for "a01" against "a1" zeros becomes 1, putting
            // "a1" first.
            if (zeros == 0 && a1 - a0 != b1 - b0)
                zeros = a1 - a0 < b1 - b0 ? -1 : 1;
            continue;
        }
        const char x = lower(a[i]);
        const char y = lower(b[j]);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return 0;
}

} // namespace

bool name_order_less(std::string_view a, std::string_view b) {
    int zeros = 0;
    if (const int c = compare_loosely(a, b, zeros); c != 0)
        return c < 0;
    if (zeros != 0)
        return zeros < 0;
    // Identical names give false, as a strict ordering for sorting requires.
    return a < b;
}

} // namespace hyc
