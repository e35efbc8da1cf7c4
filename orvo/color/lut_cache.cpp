/*
 * Stores parsed tables as a binary file, a header followed by raw floats, in a per-user cache
 * folder. The file name comes from a hash of the source's resolved path, and the header carries a
 * stamp of the source's times and size, which readers compare to detect a change. Writing goes
 * through a temporary file that is renamed into place. Reading opens and checks the file in the
 * constructor, and read_payload then fetches the floats and tests them.
 */
#include "orvo/color/lut_cache.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvo/core/logger.h"
#include "orvo/core/utils.h"

static_assert(std::endian::native == std::endian::little, "cache files hold little-endian floats");

namespace orvo::color {
namespace {

bool write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call is repeated.
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 is the end of the file, so a file that is too short fails rather than
        // leaving the tail of the buffer unfilled.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// mkdir -p with mode 0700 for the folders it makes.
void make_private_dirs(const std::string& dir) {
    // Starting at 1 skips the leading slash: "/a/b" makes "/a" and then "/a/b". An existing folder
    // is passed over. Other errors just stop the walk, and the caller notices when it cannot
    // create its file.
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return;
        }
    }
}

} // namespace

std::string lut_cache_dir() {
    std::string base;
    // A relative XDG_CACHE_HOME is ignored, as it would depend on the working directory.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else
        base = core::utils::get_home_dir() + "/.cache";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/Halcyra";
}

bool lut_source_stamp_of(const std::string& source_path, lut_source_stamp& out) {
    struct stat st {};
    // stat follows links, so the stamp belongs to the target. On failure out is left as it was.
    if (source_path.empty() || ::stat(source_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto ns = [](const struct timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
    };
    out.write_time_ns = ns(st.st_mtim);
    out.size = static_cast<std::uint64_t>(st.st_size);
    // The change time catches an edit after which the modification time was set back.
    out.change_time_ns = ns(st.st_ctim);
    return true;
}

std::string lut_cache_source_key(const std::string& source_path) {
    namespace sfs = std::filesystem;
    std::error_code ec;
    const sfs::path p(source_path);
    // Resolving links lets several paths to one file share a cache. If that fails, the path is
    // only made absolute and tidied, so "/a/b/../c.cube" becomes "/a/c.cube".
    sfs::path key = sfs::canonical(p, ec);
    if (ec) {
        ec.clear();
        key = sfs::absolute(p, ec).lexically_normal();
        if (ec)
            return source_path;
    }
    return key.string();
}

std::string lut_cache_filename(const std::string& source_path) {
    // The values of std::hash are not fixed by the standard, so another library may pick other
    // names; the old files are then simply not found.
    return lut_cache_dir() + "/" + std::to_string(std::hash<std::string>{}(lut_cache_source_key(source_path))) +
           ".cache";
}

bool write_lut_cache_file(const std::string& cache_path, const lut_cache_header& header,
                          std::span<const float> payload) {
    const std::size_t slash = cache_path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : cache_path.substr(0, slash);
    // A slash at position 0 means the root folder, which needs no creating.
    if (slash != std::string::npos && slash > 0)
        make_private_dirs(dir);
    // The temporary file lies in the target folder because rename cannot cross file systems.
    std::string temp = dir + "/.lut-XXXXXX";
    // mkstemp opens with O_EXCL and mode 0600, so an existing file or link is never reused.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, &header, sizeof header) && write_all(fd, payload.data(), payload.size_bytes());
    ok = ::close(fd) == 0 && ok;
    // rename replaces a link at cache_path itself, never its target.
    ok = ok && ::rename(temp.c_str(), cache_path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

lut_cache_file::lut_cache_file(const std::string& cache_path) {
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open from waiting on a
    // FIFO before the type check below can refuse it.
    const int fd = ::open(cache_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP)
            core::log()->debug("lut cache: ignoring {}: a symbolic link", cache_path);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        // st starts zeroed, so mode 0 means that fstat itself failed and the message would not
        // apply.
        if (st.st_mode != 0)
            core::log()->debug("lut cache: ignoring {}: not a regular file owned by this user", cache_path);
        ::close(fd);
        return;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A file with no more than a header is refused, so the payload size below is above 0.
    if (size <= sizeof(lut_cache_header) || !read_all(fd, &m_header, sizeof m_header)) {
        ::close(fd);
        return;
    }
    // Assigned only after all checks, when the header has been read; the early returns close the
    // descriptor themselves.
    m_fd = fd;
    m_payload_bytes = size - sizeof(lut_cache_header);
}

lut_cache_file::~lut_cache_file() { close(); }

void lut_cache_file::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

lut_cache_file::payload lut_cache_file::read_payload(std::span<float> out) {
    // Seeks to the end of the header, so the payload can be read again. A failure part way leaves
    // out partly overwritten, which is why read_cache uses a separate vector.
    if (m_fd < 0 || out.size_bytes() > m_payload_bytes ||
        ::lseek(m_fd, static_cast<off_t>(sizeof(lut_cache_header)), SEEK_SET) < 0)
        return payload::failed;
    // Blocks small enough to stay in the cache between the read and the check.
    constexpr std::size_t block_floats = 64 << 10;
    for (std::size_t at = 0; at < out.size(); at += block_floats) {
        const std::span<float> block = out.subspan(at, std::min(block_floats, out.size() - at));
        if (!read_all(m_fd, block.data(), block.size_bytes()))
            return payload::failed;
        if (!lut_cache_values_finite(block))
            return payload::not_finite;
    }
    return payload::ok;
}

bool lut_cache_is_current(const std::string& cache_path, const std::string& source_path) {
    const lut_cache_file file(cache_path);
    if (!file.is_open())
        return false;
    lut_source_stamp now;
    const lut_cache_header& h = file.header();
    // The order matters: now is compared only after the stamp call has filled it. The payload is
    // not examined.
    return h.magic == lut_cache_magic && h.version == LUT_CACHE_VERSION && lut_source_stamp_of(source_path, now) &&
           h.source == now;
}

bool lut_cache_values_finite(std::span<const float> values) {
    // Infinities and NaN have every exponent bit set: with the sign bit cleared, adding one
    // exponent step carries into the top bit exactly for them. The bits of a block of constant
    // length are OR-ed together, which vectorises.
    constexpr std::size_t block = 64;
    // 1.0 is 0x3F800000 and becomes 0x40000000; the largest finite value becomes 0x7FFFFFFF.
    // Infinity, 0x7F800000, becomes 0x80000000 and sets the top bit.
    const auto carry = [](float v) { return (std::bit_cast<std::uint32_t>(v) & 0x7FFFFFFFu) + 0x00800000u; };
    std::uint32_t any = 0;
    std::size_t i = 0;
    for (; i + block <= values.size(); i += block)
        for (std::size_t k = 0; k < block; ++k)
            any |= carry(values[i + k]);
    // Takes what is left after the full blocks: 36 of 100 values. An empty span counts as finite.
    for (; i < values.size(); ++i)
        any |= carry(values[i]);
    return (any & 0x80000000u) == 0;
}

std::uint64_t lut_cache_points(std::uint64_t payload_bytes, unsigned channels, std::uint64_t max_n) {
    const std::uint64_t entry = 4ull * channels;
    if (entry == 0 || payload_bytes % entry != 0)
        return 0;
    const std::uint64_t cube = payload_bytes / entry;
    // Counting up in integers avoids the rounding of a cube root. 96 bytes with 3 channels are 8
    // entries, so n is 2; 9 entries pass no cube and give 0, as does an empty payload.
    for (std::uint64_t n = 1; n <= max_n; ++n) {
        const std::uint64_t c = n * n * n;
        if (c == cube)
            return n;
        if (c > cube)
            break;
    }
    return 0;
}

} // namespace orvo::color
