/*
 * Keeps the process logger's lines in memory so that tests can search them. The first call of
 * `sink()` registers a logger on one shared `memory_sink`, and `log_capture` objects are only
 * views of it. Constructing one therefore clears the lines an older one still reads.
 */
#include "log_capture.h"

#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "orvo/core/logger.h"

namespace orvo::image::test {

namespace {

class memory_sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> take_copy() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    // spdlog's `base_sink` already holds `mutex_` here, so locking it again would deadlock. The
    // payload is a view and has to be copied.
    void sink_it_(const spdlog::details::log_msg& msg) override { lines_.emplace_back(msg.payload.data(), msg.payload.size()); }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

memory_sink& sink() {
    // A static initialiser runs once; registering the same name twice would make spdlog throw.
    static std::shared_ptr<memory_sink> s = [] {
        auto mem = std::make_shared<memory_sink>();
        auto logger = std::make_shared<spdlog::logger>("console", mem);
        logger->set_level(spdlog::level::trace);
        spdlog::register_logger(logger);
        core::start_logger("", core::LogLevel::Default);
        return mem;
    }();
    return *s;
}

} // namespace

log_capture::log_capture() { sink().clear(); }

std::vector<std::string> log_capture::lines() const { return sink().take_copy(); }

bool log_capture::contains(const std::string& text) const {
    for (const auto& l : lines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

std::string log_capture::joined() const {
    std::string out;
    for (const auto& l : lines())
        out += l + "\n";
    return out;
}

} // namespace orvo::image::test
