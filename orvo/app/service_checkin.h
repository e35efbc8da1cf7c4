// The process's check-in under a fixed service name: an abstract-namespace Unix socket bound to the
// name, kept open for the life of the process. A second process with the same name fails to bind;
// that is logged and otherwise ignored. Main thread, at start-up.
#pragma once

namespace orvo {

// The service name the shell checks in under.
inline constexpr const char* shell_service_name = "com.orvo.OrvoVistrel.lptunnel";

// Binds the name; on failure logs "Failed to check in Mach port: {}" with the system's error text.
void setupMachPort(const char* name);

// As setupMachPort, returning the bound socket (owned by the caller) or -1.
int check_in_service(const char* name);

} // namespace orvo
