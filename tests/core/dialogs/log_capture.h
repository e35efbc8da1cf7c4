// Collects the process logger's lines for one test: installs a logger whose sink writes to memory.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "orvo/core/logger.h"

namespace orvo::test {

class log_capture {
public:
    explicit log_capture(spdlog::level::level_enum level = spdlog::level::debug) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        auto logger = std::make_shared<spdlog::logger>("console", sink);
        // Only the message text, so tests can search for whole lines without a time or level
        // prefix.
        logger->set_pattern("%v");
        logger->set_level(level);
        spdlog::register_logger(logger);
        core::start_logger("", core::LogLevel::Default);
        // Set again because start_logger is given a level of its own, and the one the test asked
        // for has to hold afterwards.
        logger->set_level(level);
    }
    // The sink keeps a reference to stream_, so logging has to stop here, before the members are
    // destroyed.
    ~log_capture() { core::shutdown_logger(); }
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::string text() {
        core::log()->flush();
        return stream_.str();
    }

private:
    std::ostringstream stream_;
};

} // namespace orvo::test
