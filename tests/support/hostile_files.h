// Files a reader or writer must cope with: a FIFO that notices when someone opens it, sparse files of
// any size, a name of a given length, a folder made read-only and a small full tmpfs. POSIX only;
// each object cleans up after itself. One test thread.
#pragma once

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvo::test {

// A FIFO at `path`. A helper thread keeps opening it for writing, which completes each time someone
// opens it for reading, so a reader that would block on it gets end-of-file instead of hanging, and
// `opened()` tells whether anyone did. The FIFO must stay at its path while the object lives.
class fifo_file {
public:
    explicit fifo_file(std::string path) : path_(std::move(path)) {
        made_ = ::mkfifo(path_.c_str(), 0644) == 0;
        if (made_)
            writer_ = std::thread([this] {
                while (!stopping_.load()) {
                    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
                    if (!stopping_.load())
                        opened_ = true;
                    if (fd >= 0)
                        ::close(fd);
                    else if (errno != EINTR)
                        return;
                }
            });
    }
    ~fifo_file() { stop(); }
    fifo_file(const fifo_file&) = delete;
    fifo_file& operator=(const fifo_file&) = delete;

    bool made() const { return made_; }
    const std::string& path() const { return path_; }
    // Whether something other than this object opened the FIFO for reading so far.
    bool opened() {
        stop();
        return opened_;
    }

private:
    void stop() {
        if (!writer_.joinable())
            return;
        stopping_ = true;
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // releases the writer
        writer_.join();
        if (fd >= 0)
            ::close(fd);
    }

    std::string path_;
    bool made_ = false;
    std::atomic<bool> stopping_{false};
    bool opened_ = false;
    std::thread writer_;
};

// A FIFO at `path` for code that opens it for writing: a helper thread keeps opening it for
// reading and drains it, so a writer that would block gets through, and `opened()` and `received()`
// tell whether anyone did and what was written.
class fifo_for_writers {
public:
    explicit fifo_for_writers(std::string path) : path_(std::move(path)) {
        made_ = ::mkfifo(path_.c_str(), 0644) == 0;
        if (made_)
            reader_ = std::thread([this] {
                while (!stopping_.load()) {
                    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd < 0) {
                        if (errno != EINTR)
                            return;
                        continue;
                    }
                    if (!stopping_.load())
                        opened_ = true;
                    char buf[4096];
                    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;)
                        if (n > 0)
                            received_.append(buf, static_cast<std::size_t>(n));
                        else if (errno != EINTR)
                            break;
                    ::close(fd);
                }
                done_ = true;
            });
    }
    ~fifo_for_writers() { stop(); }
    fifo_for_writers(const fifo_for_writers&) = delete;
    fifo_for_writers& operator=(const fifo_for_writers&) = delete;

    bool made() const { return made_; }
    const std::string& path() const { return path_; }
    // Whether something other than this object opened the FIFO for writing so far; stops the helper,
    // so every writer must have closed it by then.
    bool opened() {
        stop();
        return opened_;
    }
    std::string received() {
        stop();
        return received_;
    }

private:
    void stop() {
        if (!reader_.joinable())
            return;
        stopping_ = true;
        // Opening for writing releases a reader blocked in open; it succeeds only while one is there.
        while (!done_.load()) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::yield();
        }
        reader_.join();
    }

    std::string path_;
    bool made_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
    bool opened_ = false;
    std::string received_;
    std::thread reader_;
};

// A file of `size` zero bytes that takes no disk space; false when the file system refuses.
inline bool make_sparse_file(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

// A sparse file of `size` bytes that starts with `head` and holds zeros after it.
inline bool make_sparse_file(const std::string& path, off_t size, const std::string& head) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok =
        ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) && ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

// Bytes this process has read through system calls so far, page-cache hits included ("rchar").
inline std::uint64_t bytes_read_by_process() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// A line of /proc/self/status such as "VmHWM:", in bytes.
inline std::uint64_t process_status_bytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string k;
    std::uint64_t v = 0;
    while (in >> k)
        if (k == key && in >> v)
            return v * 1024;
    return 0;
}

// Starts the process's resident peak ("VmHWM:") again from its resident memory.
inline void reset_process_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What one call of `load` cost the process: the bytes it read, and its resident peak above the
// memory resident before it.
struct load_cost {
    bool loaded = false;
    std::uint64_t read = 0, peak = 0;
};

template <typename Load>
load_cost measure_load(Load&& load) {
    reset_process_peak();
    const std::uint64_t resident = process_status_bytes("VmRSS:");
    const std::uint64_t before = bytes_read_by_process();
    load_cost cost;
    cost.loaded = load();
    cost.read = bytes_read_by_process() - before;
    const std::uint64_t peak = process_status_bytes("VmHWM:");
    cost.peak = peak > resident ? peak - resident : 0;
    return cost;
}

// A file name of exactly `length` bytes ending in `suffix`.
inline std::string name_of_length(std::size_t length, const std::string& suffix) {
    return std::string(length - suffix.size(), 'n') + suffix;
}

inline constexpr std::size_t long_name_length = NAME_MAX - 5;

// Makes a folder read-only for as long as it lives. `effective()` is false when the process can still
// create files in it (as root), so tests can skip what they cannot show.
class read_only_folder {
public:
    explicit read_only_folder(std::string path) : path_(std::move(path)) {
        ::chmod(path_.c_str(), 0555);
        const std::string probe = path_ + "/.probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        effective_ = fd < 0 && errno == EACCES;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }
    ~read_only_folder() { ::chmod(path_.c_str(), 0755); }
    read_only_folder(const read_only_folder&) = delete;
    read_only_folder& operator=(const read_only_folder&) = delete;
    bool effective() const { return effective_; }

private:
    std::string path_;
    bool effective_ = false;
};

// A tmpfs of `bytes` mounted on the existing folder `path` while the object lives; `mounted()` is
// false where the process may not mount.
class small_tmpfs {
public:
    small_tmpfs(std::string path, std::size_t bytes) : path_(std::move(path)) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~small_tmpfs() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    small_tmpfs(const small_tmpfs&) = delete;
    small_tmpfs& operator=(const small_tmpfs&) = delete;
    bool mounted() const { return mounted_; }

    // Fills the file system to its last byte with a file named `name`.
    bool fill(const std::string& name) const {
        const std::string file = path_ + "/" + name;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

private:
    std::string path_;
    bool mounted_ = false;
};

} // namespace orvo::test
