// The seam between the portable render system and a GPU back end. orvo_system declares these
// functions and defines none; each back-end library (the GL back end, the recording null back end)
// defines all of them, and an executable links exactly one. Back ends log failures at error level,
// report them through the records they are given and never throw across this seam.
#pragma once

#include "orvo/system/system_desc.h"

namespace orvo::system {

// Stores the device and command queue of d in get_globals(); starts a GPU capture when asked and the
// platform has one. Main thread, before the resource system exists.
void system_init_backend(const system_desc& d);

// Empties the back end's object caches and logs their statistics; device and queue stay stored.
// Main thread, after every pool was released.
void system_release_backend();

} // namespace orvo::system
