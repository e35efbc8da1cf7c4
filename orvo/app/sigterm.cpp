#include "orvo/app/sigterm.h"

#include <csignal>

#include "orvo/app/shell_state.h"
#include "orvo/core/logger.h"

namespace orvo::shell {
namespace {

volatile std::sig_atomic_t s_sigterm = 0;

extern "C" void on_sigterm(int) { s_sigterm = 1; }

} // namespace

void install_sigterm_handler() {
    struct sigaction action {};
    action.sa_handler = on_sigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, nullptr) != 0)
        core::log()->error("install_sigterm_handler: sigaction failed");
}

bool sigterm_received() { return s_sigterm != 0; }

void clear_sigterm() { s_sigterm = 0; }

void handle_pending_sigterm() {
    if (!sigterm_received())
        return;
    core::log()->info("Received SIGTERM, gracefully shutting down...");
    terminate_process();
}

} // namespace orvo::shell
