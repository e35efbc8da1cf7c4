// A temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <string>

#include "orvo/core/fs.h"
#include "orvo/core/utils.h"

namespace orvo::test {

class temp_folder {
public:
    temp_folder() : path_(core::utils::temp_filename()) { fs::create_directories(path_); }
    ~temp_folder() { fs::remove_all(path_); }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return fs::combine(path_, name); }

private:
    std::string path_;
};

} // namespace orvo::test
