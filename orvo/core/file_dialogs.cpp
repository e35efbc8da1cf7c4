/*
 * Shows native dialogs through one bracket, run_dialog, which counts the call, starts and stops
 * the dialog layer and copies the chosen path out. The modal calls fill in the arguments for it;
 * the async ones run a modal call on the main thread and then pass its result to the callback
 * there. The default owner window, the count of open dialogs and the cancel check are shared by
 * the whole process.
 */
#include "orvo/core/file_dialogs.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "orvo/core/platform/native_dialogs.h"
#include "orvo/core/string_utils.h"
#include "orvo/core/utils.h"

namespace orvo::core::file_dialogs {
namespace {

// A plain pointer without synchronisation, so it has to be set before other threads open dialogs.
void* s_default_parent = nullptr;
// A count and not a flag, because calls from several threads can overlap.
std::atomic<std::int32_t> s_open_dialogs{0};
std::atomic<bool (*)()> s_cancel_check{nullptr};

nfdwindowhandle_t owner_for(void* parent) {
    void* handle = parent ? parent : s_default_parent;
    return {handle ? static_cast<uintptr_t>(NFD_WINDOW_HANDLE_TYPE_NATIVE)
                   : static_cast<uintptr_t>(NFD_WINDOW_HANDLE_TYPE_UNSET),
            handle};
}

const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Counts the call as an open dialog and brackets `show` with the layer's start and stop. `show`
// returns the layer's result and sets the chosen path on success.
template <typename Show>
bool run_dialog(Show&& show, std::string& chosen) {
    ++s_open_dialogs;
    if (NFD_Init() != NFD_OKAY) {
        --s_open_dialogs;
        return false;
    }
    nfdu8char_t* path = nullptr;
    const nfdresult_t result = show(&path);
    const bool got = result == NFD_OKAY && path;
    std::string copy;
    // Copied now because the layer's buffer is released just below.
    if (got)
        copy = path;
    NFD_FreePathU8(path);
    NFD_Quit();
    --s_open_dialogs;
    if (!got)
        return false;
    chosen = std::move(copy);
    return true;
}

} // namespace

void set_default_parent_handle(void* window) { s_default_parent = window; }

bool is_any_dialog_open() { return s_open_dialogs.load() > 0; }

void set_cancel_check(bool (*check)()) { s_cancel_check.store(check); }

bool cancel_requested() {
    // Loaded once, so the pointer tested is the pointer called even if another thread replaces it
    // in between.
    bool (*check)() = s_cancel_check.load();
    return check != nullptr && check();
}

bool open(const std::string& extensions, std::string& out_path, const std::string& default_dir, void* parent) {
    // The extension list serves as both the filter's label and its pattern.
    const nfdu8filteritem_t filter{extensions.c_str(), extensions.c_str()};
    const nfdopendialogu8args_t args{extensions.empty() ? nullptr : &filter, extensions.empty() ? 0u : 1u,
                                     text_or_null(default_dir), owner_for(parent)};
    return run_dialog(
        [&](nfdu8char_t** path) { return NFD_OpenDialogU8_With_Impl(NFD_INTERFACE_VERSION, path, &args); }, out_path);
}

bool save(const std::string& extension, std::string& out_path, const std::string& default_dir, void* parent) {
    // The one filter carries the extension, so the dialog already confirms replacing the final name.
    const nfdu8filteritem_t filter{extension.c_str(), extension.c_str()};
    const nfdsavedialogu8args_t args{extension.empty() ? nullptr : &filter, extension.empty() ? 0u : 1u,
                                     text_or_null(default_dir), nullptr, owner_for(parent)};
    // Kept apart from out_path, which is then written once, with the suffix already in place.
    std::string chosen;
    if (!run_dialog([&](nfdu8char_t** path) { return NFD_SaveDialogU8_With_Impl(NFD_INTERFACE_VERSION, path, &args); },
                    chosen))
        return false;
    if (!extension.empty() && !string_utils::ends_with_nocase(chosen, "." + extension))
        chosen += "." + extension;
    out_path = std::move(chosen);
    return true;
}

bool open_folder(std::string& path) {
    // The starting folder points into path's own buffer; that works because run_dialog writes path
    // only after the dialog has returned.
    const nfdpickfolderu8args_t args{text_or_null(path), owner_for(nullptr)};
    return run_dialog([&](nfdu8char_t** out) { return NFD_PickFolderU8_With_Impl(NFD_INTERFACE_VERSION, out, &args); },
                      path);
}

namespace {

template <typename Modal>
void run_async(Modal modal, std::string extensions, std::string default_dir, dialog_callback callback, void* parent) {
    // The strings and the callback are captured by value because, off the main thread, the caller
    // may have returned before this runs.
    utils::run_in_main_thread([modal, extensions = std::move(extensions), default_dir = std::move(default_dir),
                               callback = std::move(callback), parent]() {
        std::string path;
        // Default arguments do not apply through a function pointer, so all four are passed. On
        // cancel, path is still empty.
        const bool chosen = modal(extensions, path, default_dir, parent);
        utils::run_in_main_thread([chosen, path = std::move(path), callback]() {
            if (callback)
                callback(chosen, path);
        });
    });
}

} // namespace

void open_async(const std::string& extensions, const std::string& default_dir, dialog_callback callback, void* parent) {
    run_async(&open, extensions, default_dir, std::move(callback), parent);
}

void save_async(const std::string& extension, const std::string& default_dir, dialog_callback callback, void* parent) {
    run_async(&save, extension, default_dir, std::move(callback), parent);
}

} // namespace orvo::core::file_dialogs
