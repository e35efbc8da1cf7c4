// A named holder of futures and their mutex. Users lock futures_mutex around every access.
#pragma once

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace orvo::core {

class AsyncPool {
public:
    explicit AsyncPool(std::string pool_name) : name(std::move(pool_name)) {}
    // Logs the error "AsyncPool::~AsyncPool() not empty!" when futures remain; each then follows its
    // own destruction rule (one from std::async waits for its job).
    ~AsyncPool();
    AsyncPool(const AsyncPool&) = delete;
    AsyncPool& operator=(const AsyncPool&) = delete;

    std::string name;
    std::vector<std::future<void>> futures;
    std::mutex futures_mutex;
};

// The core's process pool "orvo::core::utils" (the multi-threaded copies keep their chunk jobs
// here); lives from static initialisation until exit.
extern AsyncPool g_tp;

} // namespace orvo::core
