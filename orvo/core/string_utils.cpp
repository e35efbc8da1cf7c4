/*
 * Formats text into a shared static ring and offers small helpers for searching, splitting,
 * replacing, converting and checking strings. The formatter hands out a pointer into the ring, so
 * its result is overwritten once the ring comes round; the helpers return values of their own or
 * edit the caller's string. Besides the ring and its index, the only state kept between calls is
 * the generator behind random_string.
 */
#include "orvo/core/string_utils.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <random>
#include <regex>
#include <sstream>

#include <utf8.h>

#include "orvo/core/atomic_file.h"

namespace orvo::core::string_utils {

char string_buffer[1049600];
// Counts bytes, not slots: each claim adds 1024 and masks the old value to 2^20 bytes, so the
// 1025th claim gets the first slot again. Wrapping at 2^32 keeps the sequence intact, as that is a
// multiple of 2^20.
std::atomic<std::int32_t> string_idx{0};

const char* string_fmt(const char* format, ...) {
    char* slot = detail::claim_slot();
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(slot, slot_size, format, args);
    va_end(args);
    // vsnprintf terminates a cut text itself, but after an error the slot may still hold an
    // earlier result.
    if (n < 0)
        slot[0] = '\0';
    return slot;
}

// Maps byte by byte under the global locale in force at the call; in the classic locale only ASCII
// letters change.
std::string to_lower(const std::string& s) {
    std::locale loc;
    std::string out = s;
    for (char& c : out)
        c = std::tolower(c, loc);
    return out;
}

std::string to_upper(const std::string& s) {
    std::locale loc;
    std::string out = s;
    for (char& c : out)
        c = std::toupper(c, loc);
    return out;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

bool starts_with(const std::string& s, const std::string& prefix) {
    return prefix.size() <= s.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return suffix.size() <= s.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
    if (suffix.size() > s.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const std::string_view tail = s.substr(s.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (lower(tail[i]) != lower(suffix[i]))
            return false;
    return true;
}

// Keeps empty pieces: "a,,b" at "," gives "a", "" and "b", and "a," gives "a" and "". An empty
// text gives no pieces, so join with the same delimiter restores the text in each case.
std::vector<std::string> split(const std::string& s, const std::string& delimiter) {
    std::vector<std::string> pieces;
    if (s.empty())
        return pieces;
    if (delimiter.empty()) {
        pieces.push_back(s);
        return pieces;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(delimiter, start);
        if (at == std::string::npos) {
            pieces.push_back(s.substr(start));
            return pieces;
        }
        pieces.push_back(s.substr(start, at - start));
        start = at + delimiter.size();
    }
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

std::string bytes2str(const std::vector<unsigned char>& bytes) {
    std::string out = "!!";
    out.append(bytes.begin(), bytes.end());
    return out;
}

// Drops the first two characters without looking at them, undoing the "!!" that bytes2str puts in
// front.
std::vector<unsigned char> str2bytes(const std::string& s) {
    if (s.size() < 2)
        throw std::length_error("str2bytes: text shorter than its two-character prefix");
    return std::vector<unsigned char>(s.begin() + 2, s.end());
}

std::string load_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool save_file(const std::string& content, const std::string& path) {
    return write_file_atomically(std::span<const char>(content.data(), content.size()), path);
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    if (s.empty() || from.empty())
        return;
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Steps over the inserted text; replacing "a" by "aa" would otherwise match its own output
        // and never end.
        pos += to.size();
    }
}

std::string replace_all_copy(const std::string& s, const std::string& from, const std::string& to) {
    std::string out = s;
    replace_all(out, from, to);
    return out;
}

std::string random_string(std::size_t n) {
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static std::mt19937 engine{std::random_device{}()};
    // Both bounds are included: 0 to 61 covers the 62 characters and leaves out the closing NUL.
    static std::uniform_int_distribution<int> pick(0, 61);
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(alphabet[pick(engine)]);
    return out;
}

bool is_email_valid(const char* text) {
    // An address is at most 254 characters; longer input never reaches the expression.
    constexpr std::size_t max_length = 254;
    if (!text)
        return false;
    const std::size_t length = ::strnlen(text, max_length + 1);
    if (length > max_length)
        return false;
    const std::regex re(R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)", std::regex::ECMAScript);
    return std::regex_match(text, text + length, re);
}

bool is_integer(const std::string& s) {
    if (s.empty())
        return false;
    int value = 0;
    const char* end = s.data() + s.size();
    // from_chars takes a leading minus but no plus or blanks, and reports values outside int, so
    // "-12" passes while "+12" and " 12" fail. "12a" parses as 12 but stops short of end, hence
    // the second test.
    const auto [ptr, ec] = std::from_chars(s.data(), end, value, 10);
    return ec == std::errc() && ptr == end;
}

std::string escape_quotes(const std::string& s) { return replace_all_copy(s, "'", "''"); }

std::wstring string_to_wide(const std::string& s) {
    std::wstring out;
    utf8::utf8to32(s.begin(), s.end(), std::back_inserter(out));
    return out;
}

// Takes each element as one whole code point, which matches string_to_wide where wchar_t has 32
// bits, as on Linux.
std::string wide_to_string(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w)
        utf8::append(static_cast<std::uint32_t>(c), std::back_inserter(out));
    return out;
}

} // namespace orvo::core::string_utils
