// Process-wide state of the render layer: the globals record, the main-thread test, the background
// flag, the last OS error text, the constant-string arena and module sharing. Thread rules are given
// per function; everything here exists before main.
#pragma once

#include <cstdint>

#include "orvo/system/system_desc.h"

namespace orvo::system {

// The adopted globals record when one was set, else this module's own. Any thread.
system_globals_context* get_globals();
// This module's own globals record. Any thread.
system_globals_context* get_globals_context();

// Counts one change of texture contents in system_globals_context::texture_writes. Every writer calls
// it: the back ends and the shell's own GL textures alike. Main thread.
inline void note_texture_write() { ++get_globals()->texture_writes; }

// True on the thread recorded as main_thread; false everywhere before init records it. Any thread.
bool is_main_thread();

// Written by the shell on the main thread when its window gains or loses focus; read anywhere.
void set_app_backgrounded(bool backgrounded);
bool is_app_backgrounded();

// strerror(errno) copied into a 256-byte process buffer (cut to fit); "" when there is no text.
// The buffer is shared: the text is valid until the next call.
const char* get_last_os_error();

// Constant-string arena, start-up thread only. init_const_string_arena sets the capacity of the first
// block; const_string_copy returns a copy that stays valid until release_const_string_arena. A copy
// that does not fit opens a new block of doubled capacity; earlier copies never move.
void init_const_string_arena(std::uint32_t capacity);
const char* const_string_copy(const char* s);
void release_const_string_arena();
std::uint32_t const_string_capacity();
std::uint32_t const_string_used();

// The singleton pointers, the shared logger and this module's globals record. Any thread, while no
// singleton is being created or destroyed.
system_api get_system_api();
// Sets the clock up when needed, then takes every singleton pointer from api and adopts api.globals.
// The logger is left as it is. Start-up thread only; starts and stops nothing.
void set_globals_context(const system_api& api);

// Names the calling thread; longer names are cut to the platform's 15 bytes. Returns the pthread
// call's result.
int set_thread_name(const char* name);

} // namespace orvo::system
