// Log lines gathered while a lock is held and written once it has been let go, so that a sink that
// blocks (a console nobody reads, a full pipe) holds only the thread that writes, never the others
// that wait for the lock. Declared before the lock it outlives: its destructor writes what is left.
// A line is formatted only when the logger would write its level.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/common.h>

#include "orvo/core/logger.h"

namespace orvo::network {

class log_lines {
public:
    log_lines() = default;
    ~log_lines() { write(); }
    log_lines(const log_lines&) = delete;
    log_lines& operator=(const log_lines&) = delete;

    template <typename... Args>
    void add(spdlog::level::level_enum level, fmt::format_string<Args...> format, Args&&... args) {
        if (core::log()->should_log(level))
            m_lines.emplace_back(level, fmt::format(format, std::forward<Args>(args)...));
    }
    // Writes the lines gathered so far, in order, and forgets them.
    void write();

private:
    std::vector<std::pair<spdlog::level::level_enum, std::string>> m_lines;
};

} // namespace orvo::network
