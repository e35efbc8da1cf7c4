#include "orvo/image/jpeg_warnings.h"

#include <cstdio>

#include <jpeglib.h>

#include <jerror.h>

namespace orvo::image {

namespace {

struct message {
    int code;
    std::string_view name, format;
};

// libjpeg's messages with their names, from its own list; two of its texts come from a header of
// its own build and are not needed here.
#ifndef JVERSION
#define JVERSION ""
#endif
#ifndef JCOPYRIGHT_SHORT
#define JCOPYRIGHT_SHORT ""
#endif
#define JMESSAGE(code, string) {code, #code, string},
constexpr message k_messages[] = {
#include <jerror.h>
};

// `text` from `at` on matches the printf format `format`: each conversion stands for one or more
// characters other than a space.
bool matches_at(std::string_view text, std::size_t at, std::string_view format) {
    std::size_t t = at;
    for (std::size_t f = 0; f < format.size(); ++f) {
        if (format[f] != '%') {
            if (t >= text.size() || text[t] != format[f])
                return false;
            ++t;
            continue;
        }
        while (f + 1 < format.size() && std::string_view("0123456789.l-").find(format[f + 1]) != std::string_view::npos)
            ++f;
        ++f; // the conversion character
        const std::size_t start = t;
        while (t < text.size() && text[t] != ' ' && (f + 1 >= format.size() || text[t] != format[f + 1]))
            ++t;
        if (t == start)
            return false;
    }
    return true;
}

bool contains_format(std::string_view text, std::string_view format) {
    for (std::size_t at = 0; at < text.size(); ++at)
        if (matches_at(text, at, format))
            return true;
    return false;
}

} // namespace

bool jpeg_warning_loses_data(int code) {
    return code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE || code == JWRN_MUST_RESYNC ||
           code == JWRN_BOGUS_PROGRESSION;
}

bool jpeg_warning_ends_data(int code) { return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER; }

bool harmless_jpeg_warning(std::string_view text) {
    for (const message& m : k_messages)
        if (m.name.starts_with("JWRN_") && !jpeg_warning_loses_data(m.code) && !jpeg_warning_ends_data(m.code) &&
            contains_format(text, m.format))
            return true;
    return false;
}

} // namespace orvo::image
