// The one fatal start-up failure of the shell: a modal message box, then abort. Main thread.
#pragma once

namespace orvo::shell {

// Shows an error box with title and text (GTK; stderr when there is no display), waits for the user
// and aborts the process.
[[noreturn]] void fatal_error(const char* title, const char* text);

} // namespace orvo::shell
