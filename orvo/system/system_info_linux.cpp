// The Linux sources of the system information: cpuid, /proc/cpuinfo, /proc/meminfo, sysconf, uname
// and /sys/class/dmi/id. Any thread; each call reads afresh.
#include "orvo/system/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace orvo::system {
namespace {

// Small kernel text files only: anything beyond the cap is ignored.
constexpr std::size_t max_file_bytes = 1 << 20;

std::optional<std::string> read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char chunk[4096];
    while (text.size() < max_file_bytes && in.read(chunk, sizeof chunk).gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    return text;
}

std::optional<std::string> cpuid_brand() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u)
        return std::nullopt;
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        unsigned r[4] = {};
        __get_cpuid(0x80000002u + leaf, &r[0], &r[1], &r[2], &r[3]);
        std::memcpy(brand + leaf * 16, r, 16);
    }
    std::string text(brand);
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::nullopt;
    return text.substr(first);
#else
    return std::nullopt;
#endif
}

std::optional<std::string> dmi(const char* file) {
    const std::string path = std::string("/sys/class/dmi/id/") + file;
    const auto text = read_text(path.c_str());
    return text ? dmi_text(*text) : std::nullopt;
}

} // namespace

std::optional<std::string> control_entry(std::string_view name) {
    if (name == "machdep.cpu.brand_string") {
        if (auto b = cpuid_brand())
            return b;
        const auto text = read_text("/proc/cpuinfo");
        return text ? cpuinfo_model_name(*text) : std::nullopt;
    }
    if (name == "kern.osrelease" || name == "kern.osversion") {
        utsname u{};
        if (::uname(&u) != 0)
            return std::nullopt;
        return std::string(name == "kern.osrelease" ? u.release : u.version);
    }
    if (name == "hw.model")
        return dmi("product_name");
    return std::nullopt;
}

std::optional<std::uint64_t> control_number(std::string_view name) {
    if (name == "hw.memsize") {
        if (const auto text = read_text("/proc/meminfo"))
            if (const auto bytes = meminfo_total_bytes(*text))
                return bytes;
        const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0)
            return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
        return std::nullopt;
    }
    if (name == "hw.ncpu") {
        const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        return n > 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> platform_entry(std::string_view key) {
    if (key == "model")
        return dmi("product_name");
    if (key == "manufacturer")
        return dmi("sys_vendor");
    return std::nullopt;
}

std::optional<std::string> os_version_info() {
    const auto release = control_entry("kern.osrelease");
    const auto build = control_entry("kern.osversion");
    if (!release || !build)
        return std::nullopt;
    return os_version_text(*release, *build);
}

} // namespace orvo::system
