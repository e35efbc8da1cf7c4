// Stand-in for the render layer's start-up and release until that layer provides them. Both are
// defined weak so that the layer's own definitions take precedence once linked. Main thread.
#pragma once

#include "orvo/system/system_desc.h"

namespace orvo::system {

// Starts, in order: the logger (when log_path is set and none runs), the main-thread record, the
// clock, the memory pool, the task manager (one worker per hardware thread), the scheduler, the
// back end, the resource pools and the render system. Called once, by the main window's controller.
void init(const system_desc& desc);
// Tears down what init started, in reverse, the logger last. Pending delayed releases are dropped.
void release();

} // namespace orvo::system

