// The one process-wide logger. `log()` may be called from any thread at any time; before
// `start_logger` and after `shutdown_logger` it hands out a logger that discards everything.
// `start_logger` and `shutdown_logger` run on one thread while no other framework thread logs.
#pragma once

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "orvo/core/debug_assert.h"

namespace orvo::core {

enum class LogLevel : int { Default = 0, Debug = 1, Trace = 2 };

bool is_logger_started();

// Starts the logger once; a call while a logger runs does nothing. Never throws: when the log file
// cannot be opened the logger writes to the console only and says so in one warning line. Lines at
// warning level and above are flushed as they are written.
void start_logger(const std::string& log_file, LogLevel level);

// The started logger, or a new discarding logger named "null_logger".
std::shared_ptr<spdlog::logger> log();

// Logs the shutdown line, flushes and drops the logger and empties spdlog's registry.
void shutdown_logger();

bool LogLevel_is_valid(LogLevel level);
const char* LogLevel_to_str(LogLevel level); // "" for an invalid value
const char* LogLevel_desc(LogLevel level);   // "Unknown" for an invalid value
bool LogLevel_from_str(const char* text, LogLevel& out);

// debug_assert handler of the core: one error line per failed check.
struct OrvoModule {
    static void handle(const debug_assert::source_location& where, const char* expression, const char* message);
};

} // namespace orvo::core
