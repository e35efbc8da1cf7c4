/*
 * Describes the processor and the installed memory as numbers and as display texts. The first
 * cpu_configuration call runs query_cpu, which fills the Cpu globals; get_cpu_info and
 * get_cpu_string go through that call, whereas the feature and count lookups read the globals as
 * they stand and so need an earlier query to give real figures. Memory is asked of the system
 * afresh each time, and the functions ending in _of turn given figures into records, texts or a
 * status.
 */
#include "orvo/core/system_info.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "orvo/core/proc_info.h"
#include "orvo/core/string_utils.h"

namespace orvo::core {

std::atomic<std::int32_t> CpuStatus_{-1};
std::atomic<std::uint32_t> CpuNumPhysical_{1};
std::atomic<std::uint32_t> CpuNumLogical_{1};
std::atomic<std::uint32_t> CpuFeatures_{0};
char CpuModelStr_[128] = {};

namespace {

constexpr std::uint64_t fallback_memory = 536870912; // 512 MiB

std::once_flag g_cpu_once;

unsigned features_of(const proc::cpuid_leaf1& r) {
    const auto bit = [](std::uint32_t reg, int n) { return (reg >> n) & 1u; };
    return (bit(r.edx, 23) ? cpu_feature_mmx : 0) | (bit(r.edx, 25) ? cpu_feature_sse : 0) |
           (bit(r.edx, 26) ? cpu_feature_sse2 : 0) | (bit(r.ecx, 0) ? cpu_feature_sse3 : 0) |
           (bit(r.ecx, 9) ? cpu_feature_ssse3 : 0) | (bit(r.ecx, 19) ? cpu_feature_sse41 : 0) |
           (bit(r.ecx, 20) ? cpu_feature_sse42 : 0) | (bit(r.ecx, 28) ? cpu_feature_avx : 0) |
           (bit(r.ecx, 12) ? cpu_feature_fma : 0);
}

void query_cpu() {
    const auto cpuinfo = proc::read_text("/proc/cpuinfo");
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    unsigned physical = cpuinfo ? proc::cpuinfo_physical_cores(*cpuinfo) : 0;
    if (physical == 0) // no topology in the file: count every online processor as a core
        physical = online > 0 ? static_cast<unsigned>(online) : 1;
    const unsigned logical = online > 0 ? static_cast<unsigned>(online) : physical;
    // Integer division: 16 online over 8 cores gives 2. Should fewer processors be online than
    // cores were counted, say 2 over 4, the quotient 0 is raised to 1. physical is at least 1 by
    // now, so the division is defined.
    const unsigned per_core = std::max(1u, logical / physical);

    std::string model;
    if (auto brand = proc::cpuid_brand())
        model = std::move(*brand);
    else if (auto name = cpuinfo ? proc::cpuinfo_model_name(*cpuinfo) : std::nullopt)
        model = std::move(*name);
    else
        model = "Unknown";
    std::snprintf(CpuModelStr_, sizeof CpuModelStr_, "%s", model.c_str());

    CpuNumPhysical_ = physical;
    CpuNumLogical_ = per_core;
    CpuFeatures_ = features_of(proc::cpuid_features());
    // Stored last, so a thread that reads a status other than -1 also sees the counts, features
    // and model text written above.
    CpuStatus_ = system_info::cpu_status_of(per_core);
}

// Zero reports a failed query, which mem_info_of and mem_string_of replace by fallback_memory.
// Both factors are widened first so that the product is formed in 64 bits.
std::uint64_t installed_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

} // namespace

std::int32_t cpu_configuration(unsigned& physical, unsigned& threads_per_core, unsigned& features, char* model) {
    // Concurrent first callers wait here until query_cpu has finished, so the plain char array can
    // be copied below without a lock.
    std::call_once(g_cpu_once, query_cpu);
    physical = CpuNumPhysical_;
    threads_per_core = CpuNumLogical_;
    features = CpuFeatures_;
    std::memcpy(model, CpuModelStr_, sizeof CpuModelStr_);
    return CpuStatus_;
}

// With several bits in mask the result is non-zero as soon as one of them is present; compare it
// with mask to require them all.
unsigned orvo_cpu_support_feature(unsigned mask) { return mask & CpuFeatures_; }

std::int32_t mp_get_numcpu(int logical) {
    const std::uint32_t n = CpuNumPhysical_;
    return static_cast<std::int32_t>(logical ? n * CpuNumLogical_ : n);
}

// The cast turns a negative index into a huge number, so one comparison rejects both ends.
std::int32_t mp_cpu_id(int index) { return static_cast<unsigned>(index) < CpuNumPhysical_ ? index : -1; }

namespace system_info {

// Each output pointer may be null. The values go through locals first because cpu_configuration
// writes to all of its arguments.
bool get_cpu_info(unsigned* physical, unsigned* threads_per_core, char* model, unsigned* features, unsigned* status) {
    unsigned p = 0, t = 0, f = 0;
    char m[128];
    const std::int32_t s = cpu_configuration(p, t, f, m);
    if (physical)
        *physical = p;
    if (threads_per_core)
        *threads_per_core = t;
    if (features)
        *features = f;
    if (status)
        *status = static_cast<unsigned>(s);
    if (model)
        std::memcpy(model, m, sizeof m);
    return true;
}

mem_info mem_info_of(std::uint64_t installed_bytes) {
    const std::uint64_t total = installed_bytes ? installed_bytes : fallback_memory;
    const auto available = static_cast<std::uint64_t>(static_cast<double>(total) * 0.75);
    return {total, available, total, available, 0};
}

const char* mem_string_of(std::uint64_t installed_bytes) {
    const std::uint64_t total = installed_bytes ? installed_bytes : fallback_memory;
    // Adds 1 MiB less 1 KiB before dividing: 512 MiB becomes 512.999 and prints as 513.00.
    return string_utils::string_fmt("%9.2f Mb", (static_cast<double>(total) + 1047552.0) / 1048576.0);
}

const char* cpu_string_of(std::string_view model, unsigned physical, unsigned threads_per_core) {
    return string_utils::string_format_to("{} (Cores: {} Threads: {})", model, physical, physical * threads_per_core);
}

std::int32_t cpu_status_of(unsigned threads_per_core) { return threads_per_core >= 2 ? 1 : 4; }

void get_mem_info(mem_info* info) {
    *info = mem_info{};
    *info = mem_info_of(installed_memory());
}

const char* get_cpu_string() {
    unsigned p = 0, t = 0, f = 0;
    char m[128];
    cpu_configuration(p, t, f, m);
    return cpu_string_of(m, p, t);
}

const char* get_mem_string() { return mem_string_of(installed_memory()); }

} // namespace system_info
} // namespace orvo::core
