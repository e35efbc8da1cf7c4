// Indentation of trace output: a process-wide depth and the blanks that render it. The depth is a
// plain variable: one thread changes it at a time.
#pragma once

#include <string>

namespace orvo::core {

struct DTrace {
    inline static int s_tab = 0;

    // s_tab blanks, at most 16; empty for 0 or a negative depth.
    static std::string get_ident() {
        if (s_tab <= 0)
            return {};
        return std::string(static_cast<std::size_t>(s_tab > 16 ? 16 : s_tab), ' ');
    }
};

} // namespace orvo::core
