/*
 * Turns extension lists into what the dialogs need: a comma list becomes pieces, a piece becomes a
 * glob, and a chosen name gains an extension when it has none of the allowed ones.
 */
#include "orvo/core/platform/dialog_filters.h"

#include "orvo/core/string_utils.h"

namespace orvo::core::platform {

std::vector<std::string> split_filter_spec(std::string_view spec) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // For "cube," the second pass starts at 5, the size, finds an empty piece and stops.
    while (start <= spec.size()) {
        const std::size_t comma = spec.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? spec.size() : comma;
        if (end > start)
            out.emplace_back(spec.substr(start, end - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return out;
}

std::string case_insensitive_pattern(std::string_view extension) {
    std::string out = "*.";
    for (const char c : extension) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (lower || upper) {
            // Plain ASCII arithmetic, independent of the locale; bytes outside A-Z and a-z go to
            // the branches below.
            const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
            const char u = static_cast<char>(l - 'a' + 'A');
            out += '[';
            out += l;
            out += u;
            out += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == '\\') {
            out += '\\'; // an escaped metacharacter matches itself
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

std::string with_filter_suffix(const std::string& path, const std::vector<dialog_filter>& filters) {
    const std::string* first = nullptr;
    for (const auto& filter : filters) {
        for (const auto& ext : filter.extensions) {
            // Remembered only as the fallback: with cube then vlt, "look.vlt" is returned as it
            // is, while "look" becomes "look.cube".
            if (!first)
                first = &ext;
            // The dot belongs to the comparison, so "mycube" does not count as ending in cube.
            if (string_utils::ends_with_nocase(path, "." + ext))
                return path;
        }
    }
    return first ? path + "." + *first : path;
}

} // namespace orvo::core::platform
