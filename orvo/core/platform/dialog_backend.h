// The seam between the dialog interface and the toolkit that shows the dialogs. The library links
// the GTK back end; test programs link the scripted responder in its place. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "orvo/core/platform/native_dialogs.h"

namespace orvo::core::platform {

enum class dialog_kind { open, open_multiple, save, pick_folder, pick_folder_multiple };

// "open", "open-multiple", "save", "pick-folder", "pick-folder-multiple".
const char* dialog_label(dialog_kind kind);
bool dialog_is_multiple(dialog_kind kind);

struct dialog_filter {
    std::string name;
    std::vector<std::string> extensions; // without dots, never empty strings
};

struct dialog_request {
    dialog_kind kind = dialog_kind::open;
    std::vector<dialog_filter> filters; // open and save only; empty: every file
    std::string default_path;           // empty: none
    std::string default_name;           // save only; empty: none
    nfdwindowhandle_t parent{NFD_WINDOW_HANDLE_TYPE_UNSET, nullptr};
};

struct dialog_response {
    nfdresult_t result = NFD_CANCEL;
    std::vector<std::string> paths; // on NFD_OKAY: one path, or the chosen set of a multiple kind
    const char* error = nullptr;    // on NFD_ERROR: static text
};

// Starts the toolkit when it is not running yet. False with a static error text when it cannot
// (no display); may be tried again later.
bool dialog_backend_init(const char*& error);
// Whether the toolkit runs and can show windows (the log lines' "appActive").
bool dialog_backend_active();
// Shows one modal dialog and waits for it. Called only after dialog_backend_init succeeded.
dialog_response dialog_backend_run(const dialog_request& request);

} // namespace orvo::core::platform
