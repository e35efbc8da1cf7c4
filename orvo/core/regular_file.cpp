#include "orvo/core/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::fs {
namespace {

file_refusal refusal_of(const struct stat& st) {
    if (S_ISDIR(st.st_mode))
        return file_refusal::directory;
    return S_ISREG(st.st_mode) ? file_refusal::none : file_refusal::not_regular;
}

file_refusal refusal_of_errno(int err) {
    return err == ENOENT || err == ENOTDIR ? file_refusal::missing : file_refusal::unreadable;
}

class descriptor {
public:
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

const char* describe(file_refusal refusal) {
    switch (refusal) {
    case file_refusal::none:
        return "";
    case file_refusal::missing:
        return "no such file";
    case file_refusal::directory:
        return "is a folder";
    case file_refusal::not_regular:
        return "is not a regular file";
    case file_refusal::too_large:
        return "is too large";
    case file_refusal::unreadable:
        break;
    }
    return "cannot be read";
}

file_refusal check_regular_file(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return path.empty() ? file_refusal::missing : refusal_of_errno(errno);
    return refusal_of(st);
}

file_refusal read_regular_file(const std::string& path, std::uint64_t max_bytes, std::string& out) {
    out.clear();
    // Checked before opening, so a device's open has no side effects and nothing can block.
    if (const file_refusal r = check_regular_file(path); r != file_refusal::none)
        return r;
    // Non-blocking in case the path was replaced by a FIFO since the check.
    const descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return refusal_of_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return file_refusal::unreadable;
    if (const file_refusal r = refusal_of(st); r != file_refusal::none)
        return r;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return file_refusal::too_large;

    // The size is a hint only (files in /proc report 0); read to the end, one byte past the limit.
    const std::uint64_t cap = max_bytes < std::numeric_limits<std::uint64_t>::max() ? max_bytes + 1 : max_bytes;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() > max_bytes)
                return file_refusal::too_large;
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, bytes.size() * 2 + 4096)));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return file_refusal::unreadable;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    if (done > max_bytes)
        return file_refusal::too_large;
    bytes.resize(done);
    out = std::move(bytes);
    return file_refusal::none;
}

} // namespace orvo::fs
