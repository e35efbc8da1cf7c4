// The Linux sources of the system information: cpuid, /proc/cpuinfo, /proc/meminfo, sysconf, uname
// and /sys/class/dmi/id. Any thread; each call reads afresh.
#include "orvo/system/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include "orvo/core/proc_info.h"

namespace orvo::system {
namespace {

using core::proc::read_text;

// The processor's brand without its leading blanks; none when it has no text.
std::optional<std::string> cpuid_brand() {
    // The brand is trimmed here so that control_entry gets either real text or none, and only none
    // sends it on to /proc/cpuinfo.
    const auto brand = core::proc::cpuid_brand();
    if (!brand)
        return std::nullopt;
    // A brand of "  Some CPU" gives first = 2 and comes back as "Some CPU"; blanks alone give npos
    // and count as no brand.
    const auto first = brand->find_first_not_of(' ');
    if (first == std::string::npos)
        return std::nullopt;
    return brand->substr(first);
}

std::optional<std::string> dmi(const char* file) {
    const std::string path = std::string("/sys/class/dmi/id/") + file;
    const auto text = read_text(path.c_str());
    return text ? dmi_text(*text) : std::nullopt;
}

} // namespace

// The names are sysctl names as macOS uses them, answered here from Linux sources. A name not
// matched below gives none.
std::optional<std::string> control_entry(std::string_view name) {
    if (name == "machdep.cpu.brand_string") {
        if (auto b = cpuid_brand())
            return b;
        const auto text = read_text("/proc/cpuinfo");
        return text ? cpuinfo_model_name(*text) : std::nullopt;
    }
    // One uname call serves both names: the first takes the release field, the second the version
    // field.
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
        // Fallback when /proc/meminfo gives no total: 2097152 pages of 4096 bytes make 8589934592
        // bytes. sysconf reports failure as -1, so both values must be positive before the
        // unsigned casts, which would turn -1 into a huge size.
        const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0)
            return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
        return std::nullopt;
    }
    if (name == "hw.ncpu") {
        // Counts the processors online now, so the result can change between calls.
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
    // The text needs both parts; if either is none, the result is none.
    const auto release = control_entry("kern.osrelease");
    const auto build = control_entry("kern.osversion");
    if (!release || !build)
        return std::nullopt;
    return os_version_text(*release, *build);
}

} // namespace orvo::system
