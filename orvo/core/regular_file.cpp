/*
 * Opens and reads regular files only, and reports why a path was refused. Opening goes through one
 * sequence: check the path, open it without blocking, then check the opened descriptor again. A
 * small owner class closes the descriptor on every early return, and release passes it on when it
 * must outlive the call. Whole-file reading continues to the real end of file, while
 * regular_file_reader works from the size it recorded at open.
 */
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

// ENOTDIR means that a parent in the path is not a folder, so the file cannot exist either.
file_refusal refusal_of_errno(int err) {
    return err == ENOENT || err == ENOTDIR ? file_refusal::missing : file_refusal::unreadable;
}

// Sole owner of a file descriptor; a negative value means it holds nothing. Copying is disabled
// because two owners would close the same number twice, and the second close could hit an
// unrelated file.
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
    // Leaves -1 behind, so the destructor does not close what the caller now owns.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

} // namespace

const char* describe(file_refusal refusal) {
    switch (refusal) {
    case file_refusal::none: return "";
    case file_refusal::missing: return "no such file";
    case file_refusal::directory: return "is a folder";
    case file_refusal::not_regular: return "is not a regular file";
    case file_refusal::too_large: return "is too large";
    case file_refusal::unreadable: break;
    }
    return "cannot be read";
}

// stat follows symbolic links, so a link is judged by its target.
file_refusal check_regular_file(const std::string& path) {
    struct stat st {};
    // An empty path never reaches stat, so errno would be stale and is not consulted.
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return path.empty() ? file_refusal::missing : refusal_of_errno(errno);
    return refusal_of(st);
}

namespace {

file_refusal open_regular_file(const std::string& path, descriptor& fd, struct stat& st) {
    // Checked before opening, so a device's open has no side effects and nothing can block.
    if (const file_refusal r = check_regular_file(path); r != file_refusal::none)
        return r;
    // Non-blocking in case the path was replaced by a FIFO since the check.
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return refusal_of_errno(errno);
    // Judges the file actually opened, which may differ from the one the path named a moment ago.
    // On refusal the caller's descriptor object still closes it.
    if (::fstat(fd.get(), &st) != 0)
        return file_refusal::unreadable;
    return refusal_of(st);
}

// Up to `count` bytes from `offset` into `out`: the count read, fewer only at the end, or -1.
std::int64_t read_at(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        // pread takes an explicit offset and leaves the file position alone. It may return fewer
        // bytes than asked, hence the loop.
        const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

bool read_at(int fd, std::uint64_t offset, std::size_t count, std::string& out) {
    // Sized for the full request, then cut to what was read. The contents of out count only when
    // this returns true.
    out.resize(count);
    const std::int64_t n = read_at(fd, offset, reinterpret_cast<std::uint8_t*>(out.data()), count);
    if (n < 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return true;
}

} // namespace

int open_regular_file(const std::string& path, file_refusal& why, std::uint64_t& bytes) {
    descriptor fd(-1);
    struct stat st {};
    why = open_regular_file(path, fd, st);
    if (why != file_refusal::none)
        return -1;
    // Set on success only; the caller then owns the returned descriptor and must close it.
    bytes = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return fd.release();
}

file_refusal read_regular_file(const std::string& path, std::uint64_t max_bytes, std::string& out) {
    out.clear();
    descriptor fd(-1);
    struct stat st {};
    if (const file_refusal r = open_regular_file(path, fd, st); r != file_refusal::none)
        return r;
    // Refuses by the reported size first, before a large buffer is allocated.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return file_refusal::too_large;

    // The size is a hint only (files in /proc report 0); read to the end, one byte past the limit.
    const std::uint64_t cap = max_bytes < std::numeric_limits<std::uint64_t>::max() ? max_bytes + 1 : max_bytes;
    std::string bytes;
    // The spare byte lets an unchanged file finish without growing: 100 reported bytes give a
    // buffer of 101, the first read fills 100 and the next returns 0.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // A full buffer larger than the limit proves that the file has too many bytes.
            if (bytes.size() > max_bytes)
                return file_refusal::too_large;
            // With a limit of 10000 and a reported size of 0, the buffer grows from 1 to 4098 and
            // then to 10001, where the cap stops it.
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
    // Handed over only at the end, so after a refusal out is empty.
    out = std::move(bytes);
    return file_refusal::none;
}

file_refusal read_regular_file_ends(const std::string& path, std::size_t head_bytes, std::size_t tail_bytes,
                                    file_ends& out) {
    out = file_ends{};
    regular_file_reader file;
    if (const file_refusal r = file.open(path); r != file_refusal::none)
        return r;
    return file.read_ends(head_bytes, tail_bytes, out);
}

regular_file_reader::~regular_file_reader() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Drops any file already open before trying the new path, so a failed open leaves the reader
// closed with size 0.
file_refusal regular_file_reader::open(const std::string& path) {
    descriptor fd(-1);
    struct stat st {};
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    size_ = 0;
    if (const file_refusal r = open_regular_file(path, fd, st); r != file_refusal::none)
        return r;
    size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    fd_ = fd.release();
    return file_refusal::none;
}

// Gives the count read, 0 at or beyond the size recorded at open, or -1 when no file is open or
// the read fails.
std::int64_t regular_file_reader::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0)
        return -1;
    // Offsets come from file headers: past the end is end of file, never a negative off_t.
    if (offset >= size_)
        return 0;
    // The qualifier is needed: inside the class, the member read_at hides the namespace functions
    // of that name.
    return fs::read_at(fd_, offset, out.data(), out.size());
}

file_refusal regular_file_reader::read_ends(std::size_t head_bytes, std::size_t tail_bytes, file_ends& out) const {
    out = file_ends{};
    // Limiting the tail to the file size keeps the subtraction below from wrapping. Head and tail
    // may overlap: for 10 bytes with a head of 8 and a tail of 6, they cover bytes 0 to 7 and 4 to
    // 9.
    const std::size_t tail_count = static_cast<std::size_t>(std::min<std::uint64_t>(size_, tail_bytes));
    // Filled separately, so a failed second read does not leave a lone head in out.
    file_ends ends;
    ends.size = size_;
    if (fd_ < 0 ||
        !fs::read_at(fd_, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size_, head_bytes)), ends.head) ||
        !fs::read_at(fd_, size_ - tail_count, tail_count, ends.tail))
        return file_refusal::unreadable;
    out = std::move(ends);
    return file_refusal::none;
}

// A path with nothing there is accepted, as there is no existing file to refuse, but an empty path
// is not. The trial open neither creates nor truncates, so the file's contents stay as they were.
file_refusal check_regular_file_for_append(const std::string& path) {
    if (const file_refusal r = check_regular_file(path); r != file_refusal::none)
        return r == file_refusal::missing && !path.empty() ? file_refusal::none : r;
    // A FIFO put in its place since the check fails to open (no reader) or fails the test below.
    const descriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENXIO ? file_refusal::not_regular : refusal_of_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return file_refusal::unreadable;
    return refusal_of(st);
}

} // namespace orvo::fs
