// Shared libraries loaded at run time through the dynamic loader. Any thread.
#pragma once

namespace orvo::core {

// Opens the library at an absolute path (lazy binding) and returns its handle. A relative path or
// null is refused (the loader's search path is not used); that and a failed open return null with one
// error line "load_module: ...". flag, when given, is set to false (nothing sets it true).
void* load_module(const char* path, bool* flag = nullptr);
// The symbol's address, null when absent.
void* get_proc_addr(void* module, const char* name);
// Closes the handle; 0 on success.
int unload_module(void* module);

} // namespace orvo::core
