// Test programs only: a dialog back end that answers from a script instead of showing dialogs.
// Linking the `orvo_nfd_scripted` objects puts it in place of the GTK back end. The script is
// filled and read by the test; answers run on the main thread like real dialogs. Any thread; the
// script is guarded by a mutex.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "orvo/core/platform/dialog_backend.h"

namespace orvo::core::platform::scripted {

// Decides the answer to one dialog; runs on the main thread while the dialog counts as open.
using responder = std::function<dialog_response(const dialog_request&)>;

// Answers the next dialog (first in, first out).
void push(dialog_response answer);
void push(responder answer);
// Shorthands: OK with one path (the name the user typed, before the layer's extension rule), cancel.
void push_ok(std::string path);
void push_cancel();

// Whether toolkit start-up succeeds; true by default. A failing start returns `error`.
void set_init_result(bool ok, const char* error = "Cannot open a display: the dialog cannot be shown.");

// Every dialog request seen since the last reset, in order.
std::vector<dialog_request> requests();
std::size_t pending_answers();

// Forgets answers and requests and restores the defaults.
void reset();

} // namespace orvo::core::platform::scripted
