/*
 * Defines the shared pool and the destructor that looks, under the lock, for futures nobody has
 * removed.
 */
#include "orvo/core/async_pool.h"

#include "orvo/core/logger.h"

namespace orvo::core {

AsyncPool::~AsyncPool() {
    bool empty = true;
    {
        std::lock_guard lock(futures_mutex);
        empty = futures.empty();
    }
    if (!empty)
        log()->error("AsyncPool::~AsyncPool() not empty!");
}

AsyncPool g_tp("orvo::core::utils");

} // namespace orvo::core
