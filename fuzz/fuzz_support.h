// Helpers shared by the libFuzzer targets: the last-sample check of a decoded record, a private
// scratch folder for readers that only take a path, and the input as a terminated text.
// One fuzzing thread per process.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvo/image/image.h"

namespace orvo::fuzz {

// Reads the last byte the record describes, so a buffer shorter than width x height x channels x
// sample bytes shows as a heap overflow.
inline void touch_last_sample(const image::image& img) {
    if (!img.get_pixels())
        return;
    const std::uint64_t sample = img.bits_per_channel / 8;
    const std::uint64_t bytes = std::uint64_t(img.width) * img.height * img.channels * sample;
    if (bytes)
        static_cast<void>(*static_cast<volatile std::uint8_t*>(img.get_pixels() + bytes - 1));
}

// A folder from mkdtemp under $TMPDIR (or /tmp), removed with everything in it when the process
// exits normally; a crashing run leaves it for the runner to clean.
class scratch_dir {
public:
    scratch_dir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvo-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern;
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Replaces the file `name` inside the folder with the bytes; returns its path.
    std::string write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
        const std::filesystem::path file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            std::abort();
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// The input as the text a file read gives: up to the first zero byte, terminated.
inline std::string as_text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size).c_str();
}

} // namespace orvo::fuzz
