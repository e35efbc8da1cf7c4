// Start-up and release of the whole render layer in their fixed order, and the deferred start of the
// compute back end. Main thread, with no other layer thread running at either end.
#pragma once

#include "orvo/system/system_desc.h"

namespace orvo::system {

// Brings up, in order: the logger (when d.log_path is set and none runs), the main-thread record,
// the process priority (d.raise_priority), the constant-string arena, the clock, the memory pool, the
// task manager and scheduler, the back end, the resource system, the empty 2D and 3D textures, the
// texture pool, the buffer pool and the render system. Reports no failure of its own; each part logs
// its errors. Call once; after release() it may run again.
void init(const system_desc& d);
// Takes everything down in reverse (threads first, the logger last); queued delayed releases are
// dropped unrun and their resources freed by the release-all steps. Assumes a completed init.
void release();
// Starts, once, the compute back end when the stored description enables it (enable_compute). Later
// calls return.
void init_deferred();
bool is_deferred_init_done();

} // namespace orvo::system
