// The processor (model text, cores, threads per core, vector features) and the installed memory,
// as numbers and as short texts. The processor is queried once, on the first cpu_configuration,
// get_cpu_info or get_cpu_string call from any thread, and cached; the memory is read on every call.
// Nothing throws; a failed query falls back to the values documented below.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace orvo::core {

// Feature bits of orvo_cpu_support_feature (cpuid leaf 1).
inline constexpr unsigned cpu_feature_mmx = 0x001;
inline constexpr unsigned cpu_feature_sse = 0x002;
inline constexpr unsigned cpu_feature_sse2 = 0x004;
inline constexpr unsigned cpu_feature_sse3 = 0x008;
inline constexpr unsigned cpu_feature_ssse3 = 0x010;
inline constexpr unsigned cpu_feature_sse41 = 0x020;
inline constexpr unsigned cpu_feature_sse42 = 0x040;
inline constexpr unsigned cpu_feature_avx = 0x080;
inline constexpr unsigned cpu_feature_fma = 0x100;

// The cached description, as it stands before the first query: status -1 (not queried; then 1 when
// a core runs two or more threads, 4 otherwise), one physical core, one thread per core, no
// features, an empty model text (NUL-terminated, at most 127 characters, written once by the query).
extern std::atomic<std::int32_t> CpuStatus_;
extern std::atomic<std::uint32_t> CpuNumPhysical_;
extern std::atomic<std::uint32_t> CpuNumLogical_; // threads per physical core
extern std::atomic<std::uint32_t> CpuFeatures_;
extern char CpuModelStr_[128];

struct mem_info {
    std::uint64_t phys_total = 0;     // installed memory
    std::uint64_t phys_available = 0; // three quarters of it
    std::uint64_t virt_total = 0;
    std::uint64_t virt_available = 0;
    std::uint64_t reserved_bytes = 0; // always 0
};

// Queries the processor once (physical cores: distinct (physical id, core id) pairs of
// /proc/cpuinfo; threads: the online processors; features: cpuid; model: the cpuid brand string,
// else /proc/cpuinfo's "model name", else "Unknown"), then copies the cached values. model must
// hold 128 bytes. Returns CpuStatus_.
std::int32_t cpu_configuration(unsigned& physical, unsigned& threads_per_core, unsigned& features, char* model);

// mask AND the cached features; 0 before the first query (does not query).
unsigned orvo_cpu_support_feature(unsigned mask);
// The cached physical count, times the threads per core when logical is non-zero; 1 before the first
// query (does not query).
std::int32_t mp_get_numcpu(int logical);
// index when 0 <= index < the cached physical count, else -1.
std::int32_t mp_cpu_id(int index);

namespace system_info {

// Runs cpu_configuration and copies the cached values (model: 128 bytes). Always true.
bool get_cpu_info(unsigned* physical, unsigned* threads_per_core, char* model, unsigned* features, unsigned* status);
// Zeroes the record, then fills it from the installed memory (512 MiB when the query fails).
void get_mem_info(mem_info* info);
// "{model} (Cores: {physical} Threads: {physical x threads per core})", in the formatting ring.
const char* get_cpu_string();
// "%9.2f Mb" of the installed memory in MiB rounded up, in the formatting ring (16 GiB: " 16385.00 Mb").
const char* get_mem_string();

// The rules on given figures (installed bytes; 0 stands for a failed query).
mem_info mem_info_of(std::uint64_t installed_bytes);
const char* mem_string_of(std::uint64_t installed_bytes);
const char* cpu_string_of(std::string_view model, unsigned physical, unsigned threads_per_core);
// Status for a thread-per-core count: 1 for two or more, else 4.
std::int32_t cpu_status_of(unsigned threads_per_core);

} // namespace system_info
} // namespace orvo::core
