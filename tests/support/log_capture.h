// Test sink for the process logger: while alive, every line logged through orvo::core::log() at
// `level` or above lands in `lines()` as "level|message". Restores the not-started logger when
// destroyed. One at a time, on the test's main thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "orvo/core/logger.h"

namespace orvo::test {

class log_capture {
public:
    explicit log_capture(spdlog::level::level_enum level = spdlog::level::trace) : sink_(std::make_shared<sink>()) {
        core::shutdown_logger();
        auto logger = std::make_shared<spdlog::logger>("console", sink_);
        logger->set_level(level);
        spdlog::register_logger(logger);
        core::start_logger("", core::LogLevel::Default); // adopts the registered logger
    }
    ~log_capture() { core::shutdown_logger(); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(sink_->lines_mutex);
        return sink_->lines;
    }
    void clear() {
        std::lock_guard lock(sink_->lines_mutex);
        sink_->lines.clear();
    }
    // The messages alone, one per line.
    std::string text() const {
        std::string out;
        for (const auto& l : lines())
            out += l.substr(l.find('|') + 1) + "\n";
        return out;
    }
    // Whether one message contains `needle`.
    bool contains(const std::string& needle) const {
        for (const auto& l : lines())
            if (l.find(needle, l.find('|') + 1) != std::string::npos)
                return true;
        return false;
    }
    // Lines at `level` ("error", "warning", "info", ...).
    std::vector<std::string> at(const std::string& level) const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.rfind(level + "|", 0) == 0)
                out.push_back(l.substr(level.size() + 1));
        return out;
    }

private:
    struct sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex lines_mutex;
        std::vector<std::string> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(lines_mutex);
            lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data(),
                                        spdlog::level::to_string_view(msg.level).size()) +
                            "|" + std::string(msg.payload.data(), msg.payload.size()));
        }
        void flush_() override {}
    };
    std::shared_ptr<sink> sink_;
};

} // namespace orvo::test
