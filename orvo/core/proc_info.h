// Readers of the kernel's text files (/proc/cpuinfo, /proc/meminfo) and of the processor's cpuid
// leaves, shared by the core's processor information and the render system's system information.
// Any thread; nothing is cached; nothing throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::core::proc {

// The file's bytes, at most the first MiB (kernel text files are small); none when unreadable.
std::optional<std::string> read_text(const char* path);

// The value after "key<blanks>:" on the first line that starts with key, trimmed; none when no line
// has it.
std::optional<std::string_view> field(std::string_view text, std::string_view key);

// The first non-empty "model name" value of /proc/cpuinfo text, or none.
std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo);
// Distinct (physical id, core id) pairs over the processor blocks of /proc/cpuinfo text (a block
// without "physical id" counts as package 0); 0 when no block has a "core id".
unsigned cpuinfo_physical_cores(std::string_view cpuinfo);
// MemTotal of /proc/meminfo text in bytes, or none.
std::optional<std::uint64_t> meminfo_total_bytes(std::string_view meminfo);

// The 48-character brand string of cpuid leaves 0x80000002..4 as the processor reports it (leading
// blanks kept, the terminating NULs dropped); none when the highest extended leaf is below
// 0x80000004 or the processor has no cpuid.
std::optional<std::string> cpuid_brand();
// EDX and ECX of cpuid leaf 1; zeros without cpuid.
struct cpuid_leaf1 {
    std::uint32_t edx = 0;
    std::uint32_t ecx = 0;
};
cpuid_leaf1 cpuid_features();

} // namespace orvo::core::proc
