/*
 * Turns sizes and times into text and reads a monotonic clock. The timestamp functions go through
 * format_local and use the machine's local zone, whereas timepoint_to_string breaks its time down
 * in UTC, so their results for one instant can differ.
 */
#include <ctime>
#include <iomanip>
#include <sstream>

#include "orvo/core/string_utils.h"
#include "orvo/core/utils.h"

namespace orvo::core::utils {
namespace {

std::string format_local(std::time_t t, const char* format, std::size_t max_length) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // max_length excludes the terminating zero, which strftime also needs room for. When the text
    // does not fit, strftime returns 0 and the result is empty, so each limit must cover the
    // longest expected text.
    std::string out(max_length + 1, '\0');
    const std::size_t n = std::strftime(out.data(), out.size(), format, &tm);
    out.resize(n);
    return out;
}

std::time_t now() { return std::time(nullptr); }

} // namespace

const char* human_size(std::uint64_t bytes) {
    using orvo::core::string_utils::string_fmt;
    if (bytes <= 1024)
        return string_fmt("%.02lf %s", static_cast<double>(bytes), "B");
    if (bytes < (1ull << 20))
        return string_fmt("%.02lf %s", static_cast<double>(bytes) / 1024.0, "KB");
    // The shift removes one factor of 1024 in integers and the division the last one: 1572864 >>
    // 10 is 1536, and 1536 / 1024.0 gives 1.50 MB.
    if (bytes < (1ull << 30))
        return string_fmt("%.02lf %s", static_cast<double>(bytes >> 10) / 1024.0, "MB");
    if (bytes < (1ull << 40))
        return string_fmt("%.02lf %s", static_cast<double>(bytes >> 20) / 1024.0, "GB");
    return string_fmt("%.02lf %s", static_cast<double>(bytes >> 30) / 1024.0, "TB");
}

std::string get_year_str() { return format_local(now(), "%Y", 4); }

std::string get_past_timestamp(int days) {
    // The cast comes before the multiplication, because 30000 days are 2592000000 seconds, more
    // than a 32-bit int holds.
    return format_local(now() - static_cast<std::time_t>(days) * 86400, "%Y-%m-%d", 10);
}

// Ten characters of date, a hyphen and six digits of time make the 17.
std::string get_timestamp_with_time() { return format_local(now(), "%Y-%m-%d-%H%M%S", 17); }
std::string get_timestamp_only_time() { return format_local(now(), "%H:%M:%S", 8); }
std::string get_timestamp_only_time_no_colon() { return format_local(now(), "%H%M%S", 6); }

std::string timepoint_to_string(std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> tp,
                                const std::string& format) {
    const auto micros = tp.time_since_epoch().count();
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count());
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    std::ostringstream ss;
    ss << std::put_time(&tm, format.c_str());
    if (format == "%H:%M:%S.%f") {
        const long long millis = ((micros / 1000) % 1000 + 1000) % 1000;
        ss << '.' << std::setw(3) << std::setfill('0') << millis;
    }
    return ss.str();
}

double get_wall_clock() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The clock's starting point is unspecified, so only differences between readings mean
    // anything.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace orvo::core::utils
