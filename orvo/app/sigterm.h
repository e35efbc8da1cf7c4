// SIGTERM handling: the handler only records the request; the run loop notices it on the main thread,
// logs it and ends the process there. Install from the main thread; the query is async-signal safe.
#pragma once

namespace orvo::shell {

// Installs the handler (sigaction, SA_RESTART). Installing twice is harmless.
void install_sigterm_handler();
// True once a SIGTERM arrived. Any thread.
bool sigterm_received();
// Forgets an earlier SIGTERM (tests).
void clear_sigterm();

// Main thread, from the run loop: when a SIGTERM arrived, logs "Received SIGTERM, gracefully
// shutting down..." and terminates the process with status 0 without closing the windows.
void handle_pending_sigterm();

} // namespace orvo::shell
