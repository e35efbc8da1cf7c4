// Process-wide queries about the machine: CPU brand, physical memory, the GPU list and the renderer's
// key/value description, GPU memory figures, a byte-size formatter and a switch that keeps the
// system and the display awake. On Linux the sources are cpuid, /proc/cpuinfo, /proc/meminfo, uname,
// /sys/class/dmi/id and the GL back end; the sleep switch only records its state. Nothing is locked:
// cpu(), memory(), renderer() and the sleep switch are for one thread at a time (the main thread);
// the GPU enumeration may be called from any thread. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::system {

namespace info {

// The shortened CPU brand in a 128-byte buffer that the next call overwrites.
const char* cpu();
// The physical memory as human_size text in a 128-byte buffer that the next call overwrites.
const char* memory();
// The device's allocated and recommended bytes; 0 to each given pointer without a device or when
// either pointer is null.
void gpu_memory(double* allocated, double* recommended);
// ("Vendor", ..), ("Adapter", ..), ("Device ID", "0x" + 16 hex digits), filled on first use and
// again after refresh; "Unknown" and all zeros before the back end holds a device. Lives until exit.
std::vector<std::pair<std::string, std::string>>& renderer(bool refresh);
// Logs "Metal Info" and one "    key: value" line per renderer pair, at info level (start-up).
void log_renderer();
// GPUs the back end can use: the window's GL device (1) or none (0). Out-of-range and negative
// indices give "", 0 and null.
int gpu_num();
std::string gpu_name(int index);
std::uint64_t gpu_id(int index);
std::uint64_t gpu_default_id();
void* gpu_handle(int index); // the back end's device, not owned

} // namespace info

// "%.02lf %s" of bytes in B (up to 1024 itself), KB, MB, GB or TB; snprintf's result (the length the
// whole text needs, the buffer cut to fit and terminated).
int human_size(unsigned long long bytes, char* buffer, std::size_t size);
// The physical memory, as human_size text, into the buffer.
void system_information_mem_mac(char* buffer, std::size_t size);
// The shortened CPU brand into the buffer; "Unknown CPU" when the processor reports none.
void system_information_cpu_mac(char* buffer, std::size_t size);

// Takes (true) or gives up (false) the two assertions against idle system sleep and display sleep;
// a second true takes none again. Linux has no such service: the identifiers only record the state.
void set_prevent_system_sleep(bool prevent);
// The held identifiers (0 = not held): system sleep, display sleep.
std::pair<std::uint32_t, std::uint32_t> sleep_assertions();

// ---- Text rules, on the platform's raw texts -------------------------------------------------

// Brand pieces split at every non-alphanumeric character; stops at "CPU", drops empty pieces, "r",
// "tm" (any case) and pieces starting with a digit; joined with one blank.
std::optional<std::string> parse_brand_name(std::optional<std::string_view> brand);
// "10.<major - 4>.<minor> (<build>)" from a release "major.minor..."; none with fewer than two pieces.
std::optional<std::string> os_version_text(std::string_view release, std::string_view build);
// A model name for a machine identifier: the table's entry, else the first of "iMac", "Mac mini",
// "MacBook Air", "MacBook Pro", "Mac Pro" that prefixes it (ignoring case), else the identifier.
std::string model_name_from_id(std::string_view identifier,
                               const std::vector<std::pair<std::string, std::string>>& table = {});
// "Apple", "AMD", "Intel", "NVIDIA" or "Unknown" by case-sensitive words in a device name.
std::string gpu_vendor(std::string_view device_name);
// The first "model name" value of /proc/cpuinfo text, or none.
std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo);
// MemTotal of /proc/meminfo text in bytes, or none.
std::optional<std::uint64_t> meminfo_total_bytes(std::string_view meminfo);
// A /sys/class/dmi/id file's value: trimmed, none when empty.
std::optional<std::string> dmi_text(std::string_view file_text);

// ---- Platform sources (Linux) ------------------------------------------------------------------

// Values by their kernel-control names: "machdep.cpu.brand_string" (cpuid, else /proc/cpuinfo),
// "kern.osrelease" and "kern.osversion" (uname), "hw.model" (DMI product name); none otherwise.
std::optional<std::string> control_entry(std::string_view name);
// "hw.memsize" (/proc/meminfo, else sysconf) and "hw.ncpu"; none otherwise.
std::optional<std::uint64_t> control_number(std::string_view name);
// Properties of the machine: "model" (DMI product_name) and "manufacturer" (DMI sys_vendor).
std::optional<std::string> platform_entry(std::string_view key);
// The OS version text from uname's release and version, or none.
std::optional<std::string> os_version_info();

} // namespace orvo::system
