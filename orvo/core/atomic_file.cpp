#include "orvo/core/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvo/core/logger.h"

namespace orvo::core {
namespace {

// A short hidden name in the folder of `path`, so a file name near NAME_MAX still gets a temporary
// file beside it.
std::string temp_name_beside(const std::string& path) {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device rd;
    const std::size_t sep = path.find_last_of('/');
    std::string name = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
    name += ".tmp";
    for (int i = 0; i < 2; ++i) {
        auto v = rd();
        for (int k = 0; k < 4; ++k, v >>= 4)
            name.push_back(hex[v & 0xF]);
    }
    return name;
}

// The file a chain of symbolic links at `path` ends in (`path` itself when it is no link), so the
// replacement is written there and the links stay. Empty when the chain cannot be followed.
std::string final_target(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current; // missing files are created, other errors show when writing
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            if (n > 0)
                errno = ENAMETOOLONG;
            return {};
        }
        target.resize(static_cast<std::size_t>(n));
        if (target.front() != '/') {
            const std::size_t sep = current.find_last_of('/');
            if (sep != std::string::npos)
                target = current.substr(0, sep + 1) + target;
        }
        current = std::move(target);
    }
    errno = ELOOP;
    return {};
}

bool write_all(int fd, std::span<const char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool write_file_atomically(std::span<const char> bytes, const std::string& link_or_path) {
    if (link_or_path.empty())
        return false;
    const std::string path = final_target(link_or_path);
    if (path.empty()) {
        log()->error("write_file_atomically: cannot follow the link {} ({})", link_or_path, std::strerror(errno));
        return false;
    }

    mode_t mode = 0666; // reduced by the umask at creation
    struct stat st {};
    const bool replacing = ::stat(path.c_str(), &st) == 0;
    if (replacing && !S_ISREG(st.st_mode)) {
        log()->error("write_file_atomically: not a regular file ({})", path);
        return false;
    }

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = temp_name_beside(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        log()->error("write_file_atomically: cannot create a file beside {} ({})", path, std::strerror(errno));
        return false;
    }

    bool ok = write_all(fd, bytes);
    if (ok && replacing)
        ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    if (ok)
        ok = ::fsync(fd) == 0;
    const int write_errno = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int err = errno ? errno : write_errno;
        ::unlink(temp.c_str());
        log()->error("write_file_atomically: writing {} failed ({})", path, std::strerror(err));
        return false;
    }
    return true;
}

} // namespace orvo::core
