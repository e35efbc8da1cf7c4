// SIGTERM, SIGINT and SIGHUP handling (a closed terminal ends the program as SIGTERM does): the
// handler only records the request; the run loop notices it on the main thread, logs it and ends
// the process there. Open file dialogs and the start-up error box poll the record and close, so the
// request is seen wherever the main thread waits. Install from the main thread; the query is
// async-signal safe.
#pragma once

namespace orvo::shell {

// Installs the handler for SIGTERM, SIGINT and SIGHUP (sigaction, SA_RESTART) and makes the file
// dialogs close as cancelled once a request arrived. Installing twice is harmless.
void install_sigterm_handler();
// True once a SIGTERM, SIGINT or SIGHUP arrived. Any thread.
bool sigterm_received();
// Forgets an earlier request (tests).
void clear_sigterm();

// Main thread, from the run loop: when a request arrived, logs "Received SIGTERM, gracefully
// shutting down..." ("Received SIGINT, ...", "Received SIGHUP, ..." for those), flushes the log and
// terminates the process with status 0 without closing the windows.
void handle_pending_sigterm();

} // namespace orvo::shell
