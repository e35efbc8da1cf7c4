// The portable half of the system information: text rules, formatting and the queries that read
// the back end.
#include "orvo/system/system_info.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "orvo/core/logger.h"
#include "orvo/core/proc_info.h"
#include "orvo/system/backend.h"
#include "orvo/system/globals.h"

namespace orvo::system {
namespace {

// Indexed by unit in human_size, 0 to 4.
constexpr const char* suffix[] = {"B", "KB", "MB", "GB", "TB"};

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters: tolower has undefined behaviour for a negative char, such
    // as a byte above 0x7F where char is signed.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The result is a view into the caller's text, so it is valid only as long as that text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::pair<std::uint32_t, std::uint32_t> g_assertions{0, 0};
std::uint32_t g_next_assertion = 0;

// Counts up from 1 and skips 0 when the 32-bit counter wraps, because 0 means "not held".
std::uint32_t new_assertion() {
    if (++g_next_assertion == 0)
        ++g_next_assertion;
    return g_next_assertion;
}

} // namespace

// From MB upwards the shift first drops to a whole count of the next lower unit, then divides:
// 1,572,864 bytes >> 10 is 1536, and 1536 / 1024 prints "1.50 MB". 1024 itself still prints
// "1024.00 B", while 1025 prints "1.00 KB". TB is the last unit, so 2^50 bytes print "1024.00 TB".
int human_size(unsigned long long bytes, char* buffer, std::size_t size) {
    double value = 0.0;
    int unit = 0;
    if (bytes < 1025ull) {
        value = static_cast<double>(bytes);
    } else if (bytes < (1ull << 20)) {
        value = static_cast<double>(bytes) / 1024.0;
        unit = 1;
    } else if (bytes < (1ull << 30)) {
        value = static_cast<double>(bytes >> 10) / 1024.0;
        unit = 2;
    } else if (bytes < (1ull << 40)) {
        value = static_cast<double>(bytes >> 20) / 1024.0;
        unit = 3;
    } else {
        value = static_cast<double>(bytes >> 30) / 1024.0;
        unit = 4;
    }
    return std::snprintf(buffer, size, "%.02lf %s", value, suffix[unit]);
}

void system_information_mem_mac(char* buffer, std::size_t size) {
    char text[64];
    // An unknown memory size counts as 0 and prints "0.00 B".
    human_size(control_number("hw.memsize").value_or(0), text, sizeof text);
    std::snprintf(buffer, size, "%s", text);
}

void system_information_cpu_mac(char* buffer, std::size_t size) {
    const auto brand = control_entry("machdep.cpu.brand_string");
    const auto name = brand ? parse_brand_name(*brand) : std::nullopt;
    // A missing brand and one that parses to nothing both end in the fallback text.
    std::snprintf(buffer, size, "%s", name && !name->empty() ? name->c_str() : "Unknown CPU");
}

// "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz" gives "Intel Core i7": "R" and "TM" are dropped,
// "9750H" starts with a digit, and "CPU" ends the scan. The kept pieces are views into the brand
// text and are copied only when joined.
std::optional<std::string> parse_brand_name(std::optional<std::string_view> brand) {
    if (!brand)
        return std::nullopt;
    std::vector<std::string_view> kept;
    std::string_view rest = *brand;
    while (true) {
        std::size_t i = 0;
        while (i < rest.size() && is_alnum(rest[i]))
            ++i;
        const std::string_view piece = rest.substr(0, i);
        // This match is case-sensitive, unlike those for "r" and "tm" below.
        if (piece == "CPU")
            break;
        const std::string l = lower(piece);
        if (!piece.empty() && l != "r" && l != "tm" && !std::isdigit(static_cast<unsigned char>(piece.front())))
            kept.push_back(piece);
        // A piece that reaches the end is the last one. Without this test, remove_prefix(i + 1)
        // would step past the end of the text.
        if (i >= rest.size())
            break;
        rest.remove_prefix(i + 1);
    }
    std::string out;
    for (const auto p : kept) {
        if (!out.empty())
            out += ' ';
        out += p;
    }
    return out;
}

// Release "19.6.0" with build "19H2" splits into 19, 6 and 0 and gives "10.15.6 (19H2)". Pieces
// after the second are ignored.
std::optional<std::string> os_version_text(std::string_view release, std::string_view build) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // i runs up to release.size() so that the last piece is closed too; the size test comes first
    // and keeps release[i] from being read there.
    for (std::size_t i = 0; i <= release.size(); ++i)
        if (i == release.size() || std::ispunct(static_cast<unsigned char>(release[i]))) {
            pieces.push_back(release.substr(start, i - start));
            start = i + 1;
        }
    if (pieces.size() < 2)
        return std::nullopt;
    int major = 0;
    std::from_chars(pieces[0].data(), pieces[0].data() + pieces[0].size(), major);
    return "10." + std::to_string(major - 4) + "." + std::string(pieces[1]) + " (" + std::string(build) + ")";
}

std::string model_name_from_id(std::string_view identifier,
                               const std::vector<std::pair<std::string, std::string>>& table) {
    // An exact, case-sensitive table match wins over the family names. Without one, "iMac19,1"
    // becomes "iMac".
    for (const auto& [id, name] : table)
        if (id == identifier)
            return name;
    const std::string l = lower(identifier);
    for (const char* family : {"iMac", "Mac mini", "MacBook Air", "MacBook Pro", "Mac Pro"}) {
        const std::string f = lower(family);
        // compare() shortens the range when l is shorter than f, so a short identifier simply
        // fails to match.
        if (l.compare(0, f.size(), f) == 0)
            return family;
    }
    return std::string(identifier);
}

// The tests run in order and the first match wins, so a name holding words of two vendors gets the
// earlier one.
std::string gpu_vendor(std::string_view name) {
    const auto has = [&](std::string_view w) { return name.find(w) != std::string_view::npos; };
    if (has("Apple"))
        return "Apple";
    if (has("AMD") || has("Radeon"))
        return "AMD";
    if (has("Intel"))
        return "Intel";
    if (has("NVIDIA") || has("GeForce") || has("Quadro"))
        return "NVIDIA";
    return "Unknown";
}

std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo) {
    return core::proc::cpuinfo_model_name(cpuinfo);
}

std::optional<std::uint64_t> meminfo_total_bytes(std::string_view meminfo) {
    return core::proc::meminfo_total_bytes(meminfo);
}

std::optional<std::string> dmi_text(std::string_view file_text) {
    const std::string_view t = trim(file_text);
    if (t.empty())
        return std::nullopt;
    return std::string(t);
}

// ---- info -----------------------------------------------------------------------------------------

namespace info {

const char* cpu() {
    // Static, so the returned pointer stays valid after the call; copy the text to keep it across
    // calls.
    static char buffer[128];
    system_information_cpu_mac(buffer, sizeof buffer);
    return buffer;
}

const char* memory() {
    static char buffer[128];
    system_information_mem_mac(buffer, sizeof buffer);
    return buffer;
}

void gpu_memory(double* allocated, double* recommended) {
    // The back end is asked only when it can fill both values; otherwise whichever pointer was
    // given gets 0.
    if (allocated && recommended && get_globals()->device) {
        info_gpu_memory_backend(allocated, recommended);
        return;
    }
    if (allocated)
        *allocated = 0.0;
    if (recommended)
        *recommended = 0.0;
}

// Returns the cached list itself. A refresh invalidates iterators and references to its pairs,
// though not the reference to the list. If the back end adds nothing, the next call asks again.
std::vector<std::pair<std::string, std::string>>& renderer(bool refresh) {
    static std::vector<std::pair<std::string, std::string>> list; // lives until exit
    if (refresh)
        list.clear();
    if (list.empty())
        info_renderer_backend(list);
    return list;
}

void log_renderer() {
    core::log()->info("{} Info", "Metal");
    for (const auto& [key, value] : renderer(false))
        core::log()->info("    {}: {}", key, value);
}

// The bound for the index checks below: with a device only index 0 is valid, without one none is.
int gpu_num() { return get_globals()->device ? 1 : 0; }

std::string gpu_name(int index) {
    if (index < 0 || index >= gpu_num())
        return {};
    // Uses a local list instead of the static one in renderer(), so a concurrent refresh there
    // cannot disturb this lookup.
    std::vector<std::pair<std::string, std::string>> pairs;
    info_renderer_backend(pairs);
    for (const auto& [key, value] : pairs)
        if (key == "Adapter")
            return value;
    return {};
}

std::uint64_t gpu_id(int index) {
    if (index < 0 || index >= gpu_num())
        return 0;
    std::vector<std::pair<std::string, std::string>> pairs;
    info_renderer_backend(pairs);
    // The size test guards the skip of the two-character "0x", which from_chars does not accept in
    // base 16. "0x00000000000000ff" gives 255.
    for (const auto& [key, value] : pairs)
        if (key == "Device ID" && value.size() > 2) {
            std::uint64_t id = 0;
            std::from_chars(value.data() + 2, value.data() + value.size(), id, 16);
            return id;
        }
    return 0;
}

std::uint64_t gpu_default_id() { return gpu_id(0); }

void* gpu_handle(int index) { return index >= 0 && index < gpu_num() ? get_globals()->device : nullptr; }

} // namespace info

// No power-management service to ask on Linux: the identifiers record that the state is held.
void set_prevent_system_sleep(bool prevent) {
    // Giving up does not reset the counter, so later identifiers are new: from a fresh start,
    // true, false, true gives {1, 2}, {0, 0}, {3, 4}.
    if (!prevent) {
        g_assertions = {0, 0};
        return;
    }
    if (g_assertions.first == 0)
        g_assertions.first = new_assertion();
    if (g_assertions.second == 0)
        g_assertions.second = new_assertion();
}

std::pair<std::uint32_t, std::uint32_t> sleep_assertions() { return g_assertions; }

} // namespace orvo::system
