/*
 * Hands queued work to the main-thread runner in utils.
 */
#include "orvo/core/dispatcher.h"

#include <utility>

#include "orvo/core/utils.h"

namespace orvo::core {

void dispatcher::queue(std::function<void()> fn) { utils::run_in_main_thread(std::move(fn)); }

} // namespace orvo::core
