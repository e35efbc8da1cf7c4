// Test sink for the process logger: the first use starts the logger on an in-memory sink, so
// tests can assert on the lines the code under test writes. Main test thread only.
#pragma once

#include <string>
#include <vector>

namespace orvo::image::test {

class log_capture {
public:
    log_capture();   // forgets earlier lines
    std::vector<std::string> lines() const;
    // True when one captured line contains `text`.
    bool contains(const std::string& text) const;
    std::string joined() const;
};

} // namespace orvo::image::test
