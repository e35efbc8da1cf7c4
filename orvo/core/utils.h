// Application folders, temporary names, dates, desktop actions and thread services.
// Every function may be called from any thread unless stated; none keeps state beyond lazily built
// random generators.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvo::core::utils {

// false: the user's settings folder ($XDG_CONFIG_HOME when absolute, else $HOME/.config, the
// passwd entry's home when HOME is unset or empty). true: the machine's folder "/etc/xdg".
std::string get_app_data_dir(bool system_wide);
// Host application containers do not exist on this platform: both return "" and writers skip them.
std::string get_app_data_sandbox_full(const std::string& sub);
std::string get_app_data_sandbox_free(const std::string& sub);
// A unique path in the temporary folder ("xxxx-xxxx-xxxx-xxxx"); creates nothing. Throws
// boost::filesystem::filesystem_error when there is no temporary folder.
std::string temp_filename();
std::string get_home_dir();
std::string get_desktop_dir();
std::string get_executable_dir();
// Inserts the file's bytes at the front of `out` and returns their count; -1 when the file cannot
// be read (out is unchanged).
std::int64_t read_file(const char* path, std::vector<std::uint8_t>& out);
bool are_we_sandboxed();

std::string get_machine_name();
// Desktop actions hand the request to xdg-open / xdg-email and return without waiting.
void open_folder(const std::string& path);
void reveal_in_file_manager(const std::string& path);
void open_url(const std::string& url);
void send_email(const std::string& to, const std::string& subject, const std::string& body);
std::string new_guid();

// Texts used by the desktop actions, exposed for their callers' and tests' use.
std::string percent_encode(const std::string& text, const char* keep = "");
std::string file_url(const std::string& path);
std::string mailto_url(const std::string& to, const std::string& subject, const std::string& body);

// Lives in the formatting ring (string_utils).
const char* human_size(std::uint64_t bytes);
std::string get_year_str();
std::string get_past_timestamp(int days);
std::string get_timestamp_with_time();
std::string get_timestamp_only_time();
std::string get_timestamp_only_time_no_colon();
std::string timepoint_to_string(std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> tp,
                                const std::string& format);
// Seconds of a monotonic clock that stops while the machine sleeps.
double get_wall_clock();

// True on the process's initial thread.
bool is_main_thread();
// Runs `fn` at once on the main thread; from any other thread posts it to the main queue and
// returns without waiting.
void run_in_main_thread(std::function<void()> fn);
// Names the calling thread; names longer than 15 bytes are cut (at a UTF-8 boundary). Returns the
// pthread call's result.
int set_thread_name(const char* name);

} // namespace orvo::core::utils

namespace orvo::core {
// The platform's registry port: none here.
std::uint32_t port_value();
} // namespace orvo::core
