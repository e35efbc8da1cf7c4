// Modal open, save and choose-folder dialogs for the program's UI, on top of the native dialog layer.
// The dialogs run on the main thread: called from another thread, a modal call blocks until the main
// thread's queue has shown the dialog. Paths are UTF-8; extensions are given without dots.
#pragma once

#include <functional>
#include <string>

namespace orvo::core::file_dialogs {

// The owner of dialogs whose caller passes none: the program's main window (its X11 window id cast
// to a pointer); null clears it. Main thread, during start-up; the caller keeps the window alive.
void set_default_parent_handle(void* window);

// True while a dialog call is in progress. Any thread.
bool is_any_dialog_open();

// A check the main thread polls about every 50 ms while a dialog shows; once it returns true the
// dialog closes as cancelled (the process was asked to end). It must be cheap and never block, such
// as a query of a flag a signal handler sets. Null: none. Main thread, during start-up.
void set_cancel_check(bool (*check)());
// True when the check is set and returns true. Any thread the check allows.
bool cancel_requested();

// `extensions`: comma-separated list ("hy4,hyc"), empty for every file. True only when the user
// chose a file, which is then stored in `out_path`; on cancel or error `out_path` keeps its value.
// `default_dir` empty: the toolkit's starting folder. `parent` null: the default parent.
bool open(const std::string& extensions, std::string& out_path, const std::string& default_dir = {},
          void* parent = nullptr);

// Like `open`, for a destination. Unless the chosen path already ends with "." + `extension` (in any
// letter case, as the dialog's filter matches) that suffix is appended, before the dialog asks
// whether an existing file may be replaced: "grade" -> "grade.cube", "grade.CUBE" stays. An empty
// extension appends nothing.
bool save(const std::string& extension, std::string& out_path, const std::string& default_dir = {},
          void* parent = nullptr);

// `path`: in, the starting folder (empty: none); out, the chosen folder. Owner: the default parent.
bool open_folder(std::string& path);

// Show the dialog on the main thread and then call `callback(chosen, path)` there (path empty unless
// chosen; for save_async with the extension already appended). Called on the main thread, the
// callback has run when the call returns; from another thread the call returns at once. An empty
// callback is skipped.
using dialog_callback = std::function<void(bool, const std::string&)>;
void open_async(const std::string& extensions, const std::string& default_dir, dialog_callback callback,
                void* parent = nullptr);
void save_async(const std::string& extension, const std::string& default_dir, dialog_callback callback,
                void* parent = nullptr);

} // namespace orvo::core::file_dialogs
