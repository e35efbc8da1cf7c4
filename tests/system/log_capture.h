// Test sink on the process logger: every line logged through orvo::core::log() is kept so tests can
// assert on it. The first use registers the "console" logger at trace level and starts it;
// restart_capture() installs it again after a shutdown of the process logger.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "orvo/core/logger.h"

namespace orvo::system::testing {

class capture_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard lock(base_sink<std::mutex>::mutex_);
        return m_lines;
    }
    void clear() {
        std::lock_guard lock(base_sink<std::mutex>::mutex_);
        m_lines.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        m_lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> m_lines;
};

// Registers a "console" logger over sink and starts the process logger with it.
inline void install_capture(const std::shared_ptr<capture_sink>& sink) {
    auto logger = std::make_shared<spdlog::logger>("console", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
    core::start_logger("", core::LogLevel::Trace);
}

inline std::shared_ptr<capture_sink>& capture_sink_ptr() {
    static std::shared_ptr<capture_sink> sink = [] {
        auto s = std::make_shared<capture_sink>();
        install_capture(s);
        return s;
    }();
    return sink;
}

inline capture_sink& log_lines() { return *capture_sink_ptr(); }

// Puts the capture back after something shut the process logger down (system release does).
inline void restart_capture() {
    core::shutdown_logger();
    install_capture(capture_sink_ptr());
}

inline std::size_t count_lines(std::string_view needle) {
    const auto all = log_lines().lines();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

} // namespace orvo::system::testing
