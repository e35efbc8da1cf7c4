// Shared pieces of the LUT tests: a temporary folder that is also the process's cache home (so no
// test touches the user's cache), a log capture, and `.cube` texts built in code.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/test_folder.h"
#include "tests/support/log_capture.h"

namespace orvo::color::testing {

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An N-point table that is no identity: each channel a different ramp, red with a small offset
// that depends on green and blue.
inline std::vector<float> distinct_table(unsigned n, unsigned channels = 3) {
    std::vector<float> t;
    for (unsigned b = 0; b < n; ++b)
        for (unsigned g = 0; g < n; ++g)
            for (unsigned r = 0; r < n; ++r) {
                const float d = n > 1 ? static_cast<float>(n - 1) : 1.0f;
                t.push_back(static_cast<float>(r) / d * 0.9f + 0.01f * static_cast<float>((g + b) % 7));
                t.push_back(static_cast<float>(g) / d * 0.8f + 0.1f);
                t.push_back(1.0f - static_cast<float>(b) / d * 0.7f);
                if (channels == 4)
                    t.push_back(0.25f + static_cast<float>(r) * 0.001f);
            }
    return t;
}

// A `.cube` text: optional header lines, the size line, then one line per entry from `table`,
// each ended by `eol`.
inline std::string cube_text(unsigned n, const std::vector<float>& table, const std::string& eol = "\n",
                             const std::string& header = "TITLE \"test\"\n") {
    std::string s = header + "LUT_3D_SIZE " + std::to_string(n) + eol;
    char buf[96];
    for (std::size_t i = 0; i + 2 < table.size(); i += 3) {
        std::snprintf(buf, sizeof buf, "%.7f %.7f %.7f", static_cast<double>(table[i]),
                      static_cast<double>(table[i + 1]), static_cast<double>(table[i + 2]));
        s += buf + eol;
    }
    return s;
}

class lut_test : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
        logs.clear();
    }
    void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

    std::string file(const std::string& name, const std::string& text) {
        const std::string p = folder / name;
        write_text(p, text);
        return p;
    }

    test::temp_folder folder;
    test::log_capture logs;
};

} // namespace orvo::color::testing
