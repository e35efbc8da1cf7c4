// String formatting into a shared ring of 1024 slots of 1 KiB, and small string helpers.
// Formatting results are borrowed: valid until 1023 further formatting calls (any thread) have
// happened; callers never free them. All functions work on UTF-8 bytes and may be called from any
// thread, except `random_string`, whose callers serialise themselves.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace orvo::core::string_utils {

inline constexpr std::size_t slot_size = 1024;
inline constexpr std::size_t slot_count = 1024;

extern char string_buffer[1049600];
extern std::atomic<std::int32_t> string_idx;

namespace detail {
inline char* claim_slot() {
    const auto old = static_cast<std::uint32_t>(string_idx.fetch_add(static_cast<std::int32_t>(slot_size)));
    return string_buffer + (old & 0xFFFFFu);
}
} // namespace detail

// printf-style; output cut to 1023 characters; an encoding error gives "".
const char* string_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// fmt-style with `{}` placeholders; output cut to 1023 characters.
template <typename... Args>
const char* string_format_to(fmt::format_string<Args...> format, Args&&... args) {
    char* slot = detail::claim_slot();
    auto result = fmt::format_to_n(slot, slot_size - 1, format, std::forward<Args>(args)...);
    *result.out = '\0';
    return slot;
}

std::string to_lower(const std::string& s);
std::string to_upper(const std::string& s);
bool contains(const std::string& s, const std::string& part);
bool starts_with(const std::string& s, const std::string& prefix);
bool ends_with(const std::string& s, const std::string& suffix);
// `ends_with` with ASCII letters matched in either case, whatever the locale: the rule for file-name
// endings, so "Grade.CUBE" ends with ".cube".
bool ends_with_nocase(std::string_view s, std::string_view suffix);
std::vector<std::string> split(const std::string& s, const std::string& delimiter);
std::string join(const std::vector<std::string>& parts, const std::string& separator);

std::string bytes2str(const std::vector<unsigned char>& bytes);
// Throws std::length_error for a text shorter than two characters.
std::vector<unsigned char> str2bytes(const std::string& s);

// The whole file, or "" when it cannot be read.
std::string load_file(const std::string& path);
// Replaces `path` atomically: a temporary file in the same folder is written, flushed and renamed
// over it. False on any failure; the previous file then stays as it was.
bool save_file(const std::string& content, const std::string& path);

void replace_all(std::string& s, const std::string& from, const std::string& to);
std::string replace_all_copy(const std::string& s, const std::string& from, const std::string& to);

// Not thread-safe: callers on several threads serialise their calls.
std::string random_string(std::size_t n);

// Texts longer than 254 characters are refused before the expression runs.
bool is_email_valid(const char* text);
bool is_integer(const std::string& s);
std::string escape_quotes(const std::string& s);

// Throw utfcpp's exceptions on invalid input.
std::wstring string_to_wide(const std::string& s);
std::string wide_to_string(const std::wstring& w);

} // namespace orvo::core::string_utils
