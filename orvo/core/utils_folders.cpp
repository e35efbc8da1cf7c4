/*
 * Locates user, temporary and program folders, reads whole files and reports the host name. The
 * settings, home and desktop lookups share home_folder, which prefers the environment to the
 * passwd database. A failed executable or host name lookup gives an empty string, while
 * temp_filename lets Boost.Filesystem throw.
 */
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <pwd.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "orvo/core/fs.h"
#include "orvo/core/utils.h"

namespace orvo::core::utils {
namespace {

// HOME when set and not empty, else the passwd entry of the real user; never a literal "~".
std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, and 16384 bytes are used then. The buffer
    // holds the text that pw_dir points to, so the result must be copied into a string before
    // returning.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry yields return code 0 and a null result, so both are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

} // namespace

std::string get_app_data_dir(bool system_wide) {
    if (system_wide)
        return "/etc/xdg";
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return xdg;
    return fs::combine(home_folder(), ".config");
}

std::string get_app_data_sandbox_full(const std::string&) { return {}; }
std::string get_app_data_sandbox_free(const std::string&) { return {}; }

std::string temp_filename() {
    const auto dir = boost::filesystem::temp_directory_path();
    return (dir / boost::filesystem::unique_path("%%%%-%%%%-%%%%-%%%%")).string();
}

std::string get_home_dir() { return home_folder(); }

std::string get_desktop_dir() { return home_folder() + "/Desktop"; }

std::string get_executable_dir() {
    char buffer[1024];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    // readlink adds no terminator and cuts long paths silently. A count of 1024 may therefore be a
    // cut path and is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(buffer))
        return {};
    return fs::parent_path(std::string(buffer, static_cast<std::size_t>(n)));
}

std::int64_t read_file(const char* path, std::vector<std::uint8_t>& out) {
    // Opened at the end so that tellg gives the size. The bytes go into a local vector first,
    // which is why a failed read leaves out untouched.
    std::ifstream in(path ? path : "", std::ios::binary | std::ios::ate);
    if (!in)
        return -1;
    const std::streamoff size = in.tellg();
    if (size < 0)
        return -1;
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
        return -1;
    out.insert(out.begin(), bytes.begin(), bytes.end());
    return size;
}

bool are_we_sandboxed() {
    const char* home = std::getenv("HOME");
    return home && std::string(home).find("Library/Containers/") != std::string::npos;
}

std::string get_machine_name() {
    char name[256] = {};
    if (::gethostname(name, 255) != 0)
        return {};
    // A name that was cut to fit may lack its terminator, so the last byte is set here.
    name[255] = '\0';
    return name;
}

} // namespace orvo::core::utils

namespace orvo::core {
std::uint32_t port_value() { return 0; }
} // namespace orvo::core
