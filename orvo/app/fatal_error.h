// The one fatal start-up failure of the shell: one line on stderr, a modal message box when a display
// is open, then the end of the process with status 1. Main thread.
#pragma once

#include <string>

namespace orvo::shell {

// Prints "<title>: <text> <detail>" as one line on stderr, logs "<text> <detail>" as an error (starting
// the logger on the settings' log file when it does not run yet), shows an error box with the title
// and the text followed by the detail (GTK; none without a display) until the user closes it or
// SIGTERM, SIGINT or SIGHUP arrives, and ends the process with status 1 without running exit handlers.
[[noreturn]] void fatal_error(const char* title, const char* text, const std::string& detail);

} // namespace orvo::shell
