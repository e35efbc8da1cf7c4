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

bool jpeg_warning_is_stray_bytes(int code) { return code == JWRN_EXTRANEOUS_DATA; }

std::vector<std::string> jpeg_header_stray_warnings(const byte_source& source) {
    std::vector<std::string> warnings;
    source_cursor in(source);
    std::uint8_t soi[2] = {};
    if (in.read(soi) != 2 || soi[0] != 0xFF || soi[1] != 0xD8)
        return warnings;
    // libjpeg's own search for the next marker: bytes up to an FF are skipped, fill FFs are not
    // counted, and an FF 00 pair counts two.
    const auto next_byte = [&](std::uint8_t& c) { return in.read({&c, 1}) == 1; };
    for (;;) {
        std::uint64_t discarded = 0;
        std::uint8_t c = 0;
        for (;;) {
            if (!next_byte(c))
                return warnings;
            for (; c != 0xFF; ++discarded)
                if (!next_byte(c))
                    return warnings;
            do {
                if (!next_byte(c))
                    return warnings;
            } while (c == 0xFF);
            if (c != 0)
                break;
            discarded += 2;
        }
        if (discarded != 0) {
            char line[JMSG_LENGTH_MAX] = {};
            std::snprintf(line, sizeof line, "Corrupt JPEG data: %u extraneous bytes before marker 0x%02x",
                          unsigned(discarded), unsigned(c));
            warnings.emplace_back(line);
        }
        if (c == 0xDA || c == 0xD9)
            return warnings;
        // Markers without a length: the restart markers and TEM.
        if ((c >= 0xD0 && c <= 0xD7) || c == 0x01)
            continue;
        std::uint8_t length[2] = {};
        if (in.read(length) != 2)
            return warnings;
        const std::uint64_t n = std::uint64_t(length[0]) << 8 | length[1];
        if (n < 2)
            return warnings;
        in.seek(in.position() + n - 2);
    }
}

bool harmless_jpeg_warning(std::string_view text, const std::vector<std::string>& header_strays) {
    for (const message& m : k_messages) {
        if (!m.name.starts_with("JWRN_") || jpeg_warning_loses_data(m.code) || jpeg_warning_ends_data(m.code) ||
            !contains_format(text, m.format))
            continue;
        if (!jpeg_warning_is_stray_bytes(m.code))
            return true;
        // The count must be the whole number in the text, not the tail of a longer one.
        for (const std::string& stray : header_strays)
            if (const std::size_t at = text.find(stray);
                at != std::string_view::npos && (at == 0 || text[at - 1] < '0' || text[at - 1] > '9') &&
                (at + stray.size() == text.size() ||
                 std::string_view("0123456789abcdefABCDEF").find(text[at + stray.size()]) == std::string_view::npos))
                return true;
        return false;
    }
    return false;
}

} // namespace orvo::image
