// Bytes read at offsets from a file or from memory, for header checks that look at a few parts of
// a file instead of reading it whole. One thread at a time per source.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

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

} // namespace orvo::image
