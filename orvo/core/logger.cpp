#include "orvo/core/logger.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/dup_filter_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "orvo/core/fs.h"
#include "orvo/core/regular_file.h"

namespace orvo::core {

std::shared_ptr<spdlog::logger> s_logger;

namespace {

// Set as s_logger is destroyed at exit: objects of other files destroyed later (the async pools)
// still call log() and then get the discarding logger instead of a destroyed pointer.
std::atomic<bool> g_logger_destroyed{false};
struct logger_exit_mark {
    ~logger_exit_mark() { g_logger_destroyed = true; }
} g_logger_exit_mark;

constexpr const char* k_pattern = "[%H:%M:%S.%e] [%t] %v";
constexpr std::size_t k_max_file_size = 52'428'800;
constexpr std::size_t k_max_files = 5;
constexpr const char* k_level_texts[] = {"Default", "Debug", "Trace"};

} // namespace

bool is_logger_started() { return static_cast<bool>(s_logger); }

void start_logger(const std::string& log_file, LogLevel level) {
    if (s_logger)
        return;

    static std::mutex start_lock;
    std::lock_guard lock(start_lock);
    if (s_logger)
        return;

    s_logger = spdlog::get("console");
    if (s_logger)
        return; // another component registered it: use it unchanged

    // The folder check and the file sink may fail; the logger then runs on the console alone.
    std::string file_problem;
    try {
        const std::string folder = fs::parent_path(log_file);
        if (!folder.empty() && !fs::exists(folder))
            fs::create_directories(folder);
    } catch (const std::exception& e) {
        file_problem = e.what();
    }
    // The file sink opens the path blocking: a FIFO there would hold the start until a reader came.
    if (file_problem.empty()) {
        const fs::file_refusal r = fs::check_regular_file_for_append(log_file);
        // The check opens the file for writing: when that fails, the system's reason says why (a
        // read-only file or file system), not the reader's "cannot be read".
        if (r == fs::file_refusal::unreadable)
            file_problem = std::error_code(errno, std::generic_category()).message();
        else if (r != fs::file_refusal::none)
            file_problem = fs::describe(r);
    }

    auto filter = std::make_shared<spdlog::sinks::dup_filter_sink_mt>(std::chrono::seconds(5));
    filter->add_sink(std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic));
    if (file_problem.empty()) {
        try {
            filter->add_sink(
                std::make_shared<spdlog::sinks::rotating_file_sink_mt>(log_file, k_max_file_size, k_max_files, false));
        } catch (const std::exception& e) {
            file_problem = e.what();
        }
    }

    auto logger = std::make_shared<spdlog::logger>("console", filter);
    logger->set_pattern(k_pattern, spdlog::pattern_time_type::local);
    if (level != LogLevel::Default) {
        const auto l = level == LogLevel::Debug ? spdlog::level::debug : spdlog::level::trace;
        spdlog::set_level(l);
        logger->set_level(l);
    }
    // Every line from info up reaches the file at once: a user tailing it sees what just happened, and
    // a process that dies later keeps it. Lines below info (per frame at debug level) wait for one.
    logger->flush_on(spdlog::level::info);
    s_logger = std::move(logger);

    if (!file_problem.empty())
        s_logger->warn("start_logger: cannot write the log file {}, logging to the console only ({})", log_file,
                       file_problem);
}

std::shared_ptr<spdlog::logger> log() {
    if (g_logger_destroyed.load())
        return std::make_shared<spdlog::logger>("null_logger", std::make_shared<spdlog::sinks::null_sink_st>());
    if (auto l = s_logger)
        return l;
    return std::make_shared<spdlog::logger>("null_logger", std::make_shared<spdlog::sinks::null_sink_st>());
}

void shutdown_logger() {
    if (s_logger) {
        s_logger->info("Shutting down the logger.");
        s_logger->flush();
        s_logger.reset();
    }
    spdlog::drop_all();
}

bool LogLevel_is_valid(LogLevel level) { return static_cast<unsigned>(level) < 3u; }

const char* LogLevel_to_str(LogLevel level) {
    return LogLevel_is_valid(level) ? k_level_texts[static_cast<unsigned>(level)] : "";
}

const char* LogLevel_desc(LogLevel level) {
    return LogLevel_is_valid(level) ? k_level_texts[static_cast<unsigned>(level)] : "Unknown";
}

bool LogLevel_from_str(const char* text, LogLevel& out) {
    if (!text)
        return false;
    for (unsigned i = 0; i < 3; ++i) {
        if (std::strcmp(text, k_level_texts[i]) == 0) {
            out = static_cast<LogLevel>(i);
            return true;
        }
    }
    return false;
}

void OrvoModule::handle(const debug_assert::source_location& where, const char* expression, const char* message) {
    const bool unreachable = expression == nullptr || expression[0] == '\0';
    if (unreachable && !message)
        log()->error("[debug assert] {}:{}: Unreachable code reached.", where.file_name, where.line_number);
    else if (unreachable)
        log()->error("[debug assert] {}:{}: Unreachable code reached - {}.", where.file_name, where.line_number,
                     message);
    else if (!message)
        log()->error("[debug assert] {}:{}: Assertion '{}' failed.", where.file_name, where.line_number, expression);
    else
        log()->error("[debug assert] {}:{}: Assertion '{}' failed - {}.", where.file_name, where.line_number,
                     expression, message);
}

} // namespace orvo::core
