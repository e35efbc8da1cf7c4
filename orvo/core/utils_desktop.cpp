/*
 * Turns desktop requests into xdg-open and xdg-email child processes, and makes random
 * identifiers. The text of a request is checked or percent-encoded, then handed to spawn_detached
 * as a single argument. Callers get no result: a rejected path or URL returns silently, and a
 * failed start is only logged.
 */
#include <cstring>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "orvo/core/fs.h"
#include "orvo/core/logger.h"
#include "orvo/core/utils.h"

extern char** environ;

namespace orvo::core::utils {
namespace {

bool is_valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xxxxxxx means 1, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4.
        // Anything else, such as a stray continuation byte, gives 0 and is refused. For 0xC3 0xA9,
        // 0xC3 >> 5 is 6, so two bytes are expected.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

// Starts `program` with an argument vector (no shell) and reaps it in the background.
void spawn_detached(const char* program, const std::string& argument) {
    // The argument list must end with a null pointer. The strings are only borrowed, which
    // suffices because the spawn call has finished with them when it returns.
    std::vector<char*> argv{const_cast<char*>(program), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns the error number itself, so rc rather than errno goes to strerror.
    if (rc != 0) {
        log()->error("spawn_detached: cannot start {} ({})", program, std::strerror(rc));
        return;
    }
    // An exited child stays a zombie until it is waited for. The thread does that, trying again
    // when a signal interrupts the wait, and holds its own copy of pid because this function
    // returns first.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// A URL needs a scheme and no blanks or control bytes, which also keeps it from reading as an option.
bool is_plausible_url(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace

std::string percent_encode(const std::string& text, const char* keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // The zero byte is excluded before strchr, which would otherwise match the terminator of
        // keep and let it through unencoded. A space, 0x20, becomes %20 from its two nibbles.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (c && std::strchr(keep, c))) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::string file_url(const std::string& path) { return "file://" + percent_encode(path, "/"); }

std::string mailto_url(const std::string& to, const std::string& subject, const std::string& body) {
    // An & in the subject or body becomes %26, so it cannot begin another field.
    return "mailto:" + percent_encode(to, "@") + "?subject=" + percent_encode(subject) +
           "&body=" + percent_encode(body);
}

void open_folder(const std::string& path) {
    if (!is_valid_utf8(path))
        return;
    spawn_detached("xdg-open", file_url(path));
}

void reveal_in_file_manager(const std::string& path) {
    if (!is_valid_utf8(path))
        return;
    // Without a portable "select this file" request, a file's folder is opened instead.
    if (fs::is_regular_file(path) || (!fs::is_directory(path) && fs::is_symlink(path)))
        spawn_detached("xdg-open", file_url(fs::parent_path(path)));
    else
        spawn_detached("xdg-open", file_url(path));
}

void open_url(const std::string& url) {
    if (!is_plausible_url(url))
        return;
    spawn_detached("xdg-open", url);
}

void send_email(const std::string& to, const std::string& subject, const std::string& body) {
    spawn_detached("xdg-email", mailto_url(to, subject, body));
}

std::string new_guid() {
    // One generator per thread, because a random_generator may not be used by several threads at
    // once without a lock.
    static thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

} // namespace orvo::core::utils
