/*
 * Extracts processor and memory facts from kernel text made of "key : value" lines, and from cpuid
 * registers. The text parsers take the contents rather than a path, so one read_text result can
 * serve several of them. They walk the text line by line and share one rule for matching a key.
 * Views returned by field point into the caller's text, which has to outlive them.
 */
#include "orvo/core/proc_info.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace orvo::core::proc {
namespace {

// Equals 256 chunks of 4096 bytes, so full chunks reach the limit exactly and read_text never
// overshoots it.
constexpr std::size_t max_file_bytes = 1 << 20;

std::string_view trim(std::string_view s) {
    // The cast matters: isspace is undefined for negative values, which a plain char above 127 can
    // have.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// The value of `line` when it reads "key<blanks>:value".
std::optional<std::string_view> line_value(std::string_view line, std::string_view key) {
    // Only blanks may stand between key and colon. With key "model", the line "model name : X"
    // leaves " name " before the colon and is rejected, so a key never matches a longer one.
    if (line.substr(0, key.size()) != key)
        return std::nullopt;
    const std::string_view rest = line.substr(key.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos || !trim(rest.substr(0, colon)).empty())
        return std::nullopt;
    return trim(rest.substr(colon + 1));
}

// Calls fn(line) for each line of text.
template <typename Fn>
void for_each_line(std::string_view text, Fn fn) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        // On a last line without a newline, end is npos and substr runs to the end of the text. A
        // final newline produces no extra empty line.
        fn(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

} // namespace

std::optional<std::string> read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    // The last, short read sets the stream's fail state but still reports its bytes through
    // gcount, so they are appended; the next read reports 0 and ends the loop.
    while (text.size() < max_file_bytes && in.read(chunk, sizeof chunk).gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    return text;
}

std::optional<std::string_view> field(std::string_view text, std::string_view key) {
    std::optional<std::string_view> found;
    for_each_line(text, [&](std::string_view line) {
        // The first match wins, and an empty value counts as a match.
        if (!found)
            found = line_value(line, key);
    });
    return found;
}

std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo) {
    const auto v = field(cpuinfo, "model name");
    if (!v || v->empty())
        return std::nullopt;
    return std::string(*v);
}

// Hardware threads of one core repeat the same pair and the set merges them: four blocks in
// package 0 with core ids 0, 1, 0, 1 give 2.
unsigned cpuinfo_physical_cores(std::string_view cpuinfo) {
    // One "processor" block: its package (0 when it names none) and its core, when it names one.
    struct block {
        std::string_view package = "0";
        std::optional<std::string_view> core;
    };
    std::set<std::pair<std::string, std::string>> cores;
    block current;
    // Runs when the next block starts. The first "processor" line closes a block that has no core
    // yet, which adds nothing.
    const auto close_block = [&] {
        if (current.core)
            cores.emplace(std::string(current.package), std::string(*current.core));
        current = block{};
    };
    for_each_line(cpuinfo, [&](std::string_view line) {
        if (line_value(line, "processor"))
            close_block();
        else if (const auto p = line_value(line, "physical id"))
            current.package = *p;
        else if (const auto c = line_value(line, "core id"))
            current.core = *c;
    });
    // No "processor" line follows the last block, so it is closed here.
    close_block();
    return static_cast<unsigned>(cores.size());
}

std::optional<std::uint64_t> meminfo_total_bytes(std::string_view meminfo) {
    const auto v = field(meminfo, "MemTotal");
    if (!v)
        return std::nullopt;
    std::uint64_t kib = 0;
    const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), kib);
    // from_chars stops after the digits: "16384 kB" gives 16384 and leaves " kB", which must trim
    // to "kB". The result is then 16384 * 1024 = 16777216.
    if (ec != std::errc{} || trim(std::string_view(end, static_cast<std::size_t>(v->data() + v->size() - end))) != "kB")
        return std::nullopt;
    if (kib > UINT64_MAX / 1024)
        return std::nullopt;
    return kib * 1024;
}

std::optional<std::string> cpuid_brand() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u)
        return std::nullopt;
    // Three leaves of 16 bytes fill 48; the 49th byte stays zero and ends the string.
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        unsigned r[4] = {};
        __get_cpuid(0x80000002u + leaf, &r[0], &r[1], &r[2], &r[3]);
        std::memcpy(brand + leaf * 16, r, 16);
    }
    return std::string(brand);
#else
    return std::nullopt;
#endif
}

cpuid_leaf1 cpuid_features() {
    cpuid_leaf1 out;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        out.edx = d;
        out.ecx = c;
    }
#endif
    return out;
}

} // namespace orvo::core::proc
