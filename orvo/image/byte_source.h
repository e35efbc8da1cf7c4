// Bytes read at offsets from a file or from memory, so that no one reads a file whole: the header
// checks look at the few parts of it they need, and the built-in JPEG, PNG, TIFF and EXR readers
// read through a source (a source_cursor for those that ask for a few bytes at a time) only what
// they decode. One thread at a time per source.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "orvo/core/regular_file.h"

namespace orvo::image {

class byte_source {
public:
    virtual ~byte_source() = default;
    virtual std::uint64_t size() const = 0;
    // Up to out.size() bytes from `offset`: the count read, fewer only at the end, -1 on an error.
    virtual std::int64_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;

    // Exactly out.size() bytes from `offset`, or false.
    bool read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const {
        return read_at(offset, out) == static_cast<std::int64_t>(out.size());
    }
};

// Over bytes the caller keeps alive.
class memory_source final : public byte_source {
public:
    explicit memory_source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::int64_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (offset >= bytes_.size())
            return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return static_cast<std::int64_t>(n);
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// Over an open regular file the caller keeps open.
class file_source final : public byte_source {
public:
    explicit file_source(const fs::regular_file_reader& file) : file_(file) {}
    std::uint64_t size() const override { return file_.size(); }
    std::int64_t read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        return file_.read_at(offset, out);
    }

private:
    const fs::regular_file_reader& file_;
};

// Sequential reads over a source through a window of up to 64 KiB, for decoders that ask for a few
// bytes at a time: the bytes read from the source are the ones asked for, rounded up to the window
// and never past the source's end.
class source_cursor {
public:
    explicit source_cursor(const byte_source& source) : source_(source) {}

    const byte_source& source() const { return source_; }
    std::uint64_t position() const { return pos_; }
    void seek(std::uint64_t pos) { pos_ = pos; }

    // The bytes from the position on that the window holds, filled from the source when it holds
    // none: empty at the end, or on an error (`failed` tells).
    std::span<const std::uint8_t> peek() {
        if (pos_ < at_ || pos_ >= at_ + window_.size()) {
            window_.resize(k_window);
            const std::int64_t n = source_.read_at(pos_, window_);
            failed_ = failed_ || n < 0;
            window_.resize(n > 0 ? std::size_t(n) : 0);
            at_ = pos_;
        }
        return std::span<const std::uint8_t>(window_).subspan(std::size_t(pos_ - at_));
    }
    // Up to out.size() bytes from the position, which moves past them: the count, fewer only at the
    // end or on an error.
    std::size_t read(std::span<std::uint8_t> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            if (out.size() - done >= k_window && !(pos_ >= at_ && pos_ < at_ + window_.size())) {
                const std::int64_t n = source_.read_at(pos_, out.subspan(done));
                failed_ = failed_ || n < 0;
                if (n <= 0)
                    break;
                done += std::size_t(n);
                pos_ += std::uint64_t(n);
                continue;
            }
            const std::span<const std::uint8_t> held = peek();
            if (held.empty())
                break;
            const std::size_t n = std::min(held.size(), out.size() - done);
            std::memcpy(out.data() + done, held.data(), n);
            done += n;
            pos_ += n;
        }
        return done;
    }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t k_window = 64 * 1024;
    const byte_source& source_;
    std::vector<std::uint8_t> window_;
    std::uint64_t at_ = 0;
    std::uint64_t pos_ = 0;
    bool failed_ = false;
};

} // namespace orvo::image
