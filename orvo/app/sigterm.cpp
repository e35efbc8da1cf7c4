/*
 * Turns a termination signal into a flag that ordinary code acts on later. The handler stores the
 * signal's number, file dialogs poll it through sigterm_received, and handle_pending_sigterm ends
 * the process.
 */
#include "orvo/app/sigterm.h"

#include <csignal>

#include "orvo/app/shell_state.h"
#include "orvo/core/file_dialogs.h"
#include "orvo/core/logger.h"

namespace orvo::shell {
namespace {

// The number of the signal that asked the process to end; 0 for none.
volatile std::sig_atomic_t s_signal = 0;

// Logging here could deadlock on a lock the interrupted code holds, so only the number is stored;
// a later signal replaces it.
extern "C" void on_termination_signal(int signal) { s_signal = signal; }

} // namespace

void install_sigterm_handler() {
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigaction(signal, &action, nullptr) != 0)
            core::log()->error("install_sigterm_handler: sigaction failed for signal {}", signal);
    }
    core::file_dialogs::set_cancel_check(&sigterm_received);
}

bool sigterm_received() { return s_signal != 0; }

void clear_sigterm() { s_signal = 0; }

void handle_pending_sigterm() {
    // Read once, so the test and the logged name agree even if another signal arrives in between.
    const int signal = s_signal;
    if (signal == 0)
        return;
    core::log()->info("Received {}, gracefully shutting down...", signal == SIGINT   ? "SIGINT"
                                                                  : signal == SIGHUP ? "SIGHUP"
                                                                                     : "SIGTERM");
    terminate_process();
}

} // namespace orvo::shell
