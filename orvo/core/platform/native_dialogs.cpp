// The dialog layer's C interface: the main-thread hand-over, argument decoding, result copies, path
// sets and the last error. The toolkit work is in the back end (dialog_backend.h).

#include "orvo/core/platform/native_dialogs.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "orvo/core/logger.h"
#include "orvo/core/main_queue.h"
#include "orvo/core/platform/dialog_backend.h"
#include "orvo/core/platform/dialog_filters.h"
#include "orvo/core/utils.h"

namespace orvo::core::platform {

// The labels appear only in log lines; no decision is taken on them.
const char* dialog_label(dialog_kind kind) {
    switch (kind) {
    case dialog_kind::open: return "open";
    case dialog_kind::open_multiple: return "open-multiple";
    case dialog_kind::save: return "save";
    case dialog_kind::pick_folder: return "pick-folder";
    case dialog_kind::pick_folder_multiple: return "pick-folder-multiple";
    }
    // Reached only for a value outside the enumeration, since each enumerator returns above.
    return "?";
}

bool dialog_is_multiple(dialog_kind kind) {
    return kind == dialog_kind::open_multiple || kind == dialog_kind::pick_folder_multiple;
}

} // namespace orvo::core::platform

namespace {

using orvo::core::log;
using namespace orvo::core::platform;

// The error texts are literals because set_error stores the pointer and not a copy; a text built
// at run time would dangle.
constexpr const char* k_malloc_failed = "NFDi_Malloc failed.";
constexpr const char* k_bad_argument = "Invalid argument.";
constexpr const char* k_index_out_of_range = "Index out of range.";

// One slot for the whole process, not one per thread, so a failure on one thread replaces the text
// another thread was about to read. Null means no error is recorded.
std::atomic<const char*> s_last_error{nullptr};
// No activation policy exists here; the value stays "regular" and is only reported.
long s_saved_policy = 0;

// Relaxed order is enough: the pointer itself is the whole message, and the static text behind it
// needs no publishing.
void set_error(const char* text) { s_last_error.store(text, std::memory_order_relaxed); }

const char* thread_label() { return orvo::core::utils::is_main_thread() ? "main" : "background"; }

// The path set behind `const nfdpathset_t*`.
struct path_set {
    // Filled once by run_multiple and only read afterwards; the cursors and the path getters index
    // into it.
    std::vector<std::string> paths;
};

// Borrows the set, so the set must outlive the cursor. next is the index of the path to hand out
// next, and equals the size at the end.
struct path_set_cursor {
    const path_set* set;
    std::size_t next;
};

// Allocates with malloc because the public free functions release paths with std::free. The extra
// byte carries the terminator: a 5-character path takes 6 bytes. Returns null when memory runs
// out, and each caller turns that into an error.
char* copy_path(const std::string& path) {
    auto* out = static_cast<char*>(std::malloc(path.size() + 1));
    if (!out)
        return nullptr;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return out;
}

// Runs `op`, keeping exceptions inside the layer: a C caller cannot receive them.
template <typename Op>
nfdresult_t guarded(Op& op) noexcept {
    // Both thread hand-overs run their work through here, so an exception becomes NFD_ERROR on the
    // main thread and never reaches the queue that runs the job.
    try {
        return op();
    } catch (const std::exception& e) {
        log()->error("NFD: dialog operation failed ({})", e.what());
    } catch (...) {
        log()->error("NFD: dialog operation failed (unknown exception)");
    }
    // Replaces whatever text the operation had set before it threw; the details go to the log
    // only.
    set_error("The dialog operation failed.");
    return NFD_ERROR;
}

// Runs `op` on the main thread. From another thread the caller blocks until the main thread's queue
// has run it.
template <typename Op>
nfdresult_t on_main_thread(Op&& op) noexcept {
    // Run in place: posting to the queue and then waiting would block the very thread that has to
    // empty that queue.
    if (orvo::core::utils::is_main_thread())
        return guarded(op);
    log()->debug("[NFD][cocoa] dispatching operation to main thread");
    std::promise<nfdresult_t> done;
    auto finished = done.get_future();
    // Capturing locals by reference is sound only because this function does not return before the
    // job has delivered its result. Do not turn the wait below into a timed one without moving op
    // and done to shared ownership.
    orvo::core::main_queue::post([&op, &done] { done.set_value(guarded(op)); });
    // Waits without a limit, for as long as the user keeps the dialog open. The main thread must
    // keep running its queue, and the caller must not hold a lock the main thread needs meanwhile.
    const nfdresult_t result = finished.get();
    log()->debug("[NFD][cocoa] operation finished on main thread with result={}", static_cast<int>(result));
    return result;
}

template <typename Op>
void on_main_thread_void(Op&& op) noexcept {
    // Gives a void operation the result type guarded expects; the NFD_OKAY is never looked at.
    auto as_result = [&op]() -> nfdresult_t {
        op();
        return NFD_OKAY;
    };
    if (orvo::core::utils::is_main_thread()) {
        guarded(as_result);
        return;
    }
    log()->debug("[NFD][cocoa] dispatching void operation to main thread");
    std::promise<void> done;
    auto finished = done.get_future();
    orvo::core::main_queue::post([&as_result, &done] {
        // The result is dropped, so a failure shows only in the log and the last error. As guarded
        // swallows exceptions, set_value is still reached and the waiting thread wakes.
        guarded(as_result);
        done.set_value();
    });
    finished.get();
    log()->debug("[NFD][cocoa] void operation finished on main thread");
}

// Constructing a std::string from a null pointer is undefined, and the optional C arguments may be
// null.
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }

// A null list means no filters, whatever count says. Names and extensions are copied, so the
// request does not refer to the caller's array.
std::vector<dialog_filter> decode_filters(const nfdu8filteritem_t* list, nfdfiltersize_t count) {
    std::vector<dialog_filter> out;
    if (!list)
        return out;
    for (nfdfiltersize_t i = 0; i < count; ++i) {
        // An item with a null or empty spec stays in the list with no extensions. It then adds no
        // pattern and offers no suffix to a save name.
        dialog_filter filter{text_or_empty(list[i].name), split_filter_spec(text_or_empty(list[i].spec))};
        out.push_back(std::move(filter));
    }
    return out;
}

// Main thread: starts the toolkit and runs one dialog.
dialog_response run_dialog(const dialog_request& request) {
    const char* error = nullptr;
    // Started on demand, so a dialog also works without an earlier NFD_Init, and a start that
    // failed is tried again with the next dialog.
    if (!dialog_backend_init(error)) {
        log()->warn("[NFD][cocoa] {}: cannot show a dialog ({})", dialog_label(request.kind), error);
        return {NFD_ERROR, {}, error};
    }
    dialog_response response = dialog_backend_run(request);
    // Applies the suffix rule for any back end. Where the back end has already done so nothing
    // changes: with filter cube, "look" becomes "look.cube", and a second pass returns "look.cube"
    // as it is.
    if (response.result == NFD_OKAY && request.kind == dialog_kind::save && !response.paths.empty())
        response.paths.front() = with_filter_suffix(response.paths.front(), request.filters);
    return response;
}

// Shared path of the dialogs that yield one item. The output is cleared before the dialog starts,
// so a cancelled or failed dialog leaves null there; on success the caller owns the copy and
// releases it with a path free function.
nfdresult_t run_single(const dialog_request& request, char** out_path) {
    if (!out_path) {
        set_error(k_bad_argument);
        return NFD_ERROR;
    }
    *out_path = nullptr;
    // Capturing by reference works from any thread because on_main_thread blocks until the
    // operation has finished.
    return on_main_thread([&]() -> nfdresult_t {
        const dialog_response response = run_dialog(request);
        const char* label = dialog_label(request.kind);
        if (response.result == NFD_ERROR) {
            // NFD_GetError needs some text even when the back end reports a failure without one.
            set_error(response.error ? response.error : "The dialog failed.");
            return NFD_ERROR;
        }
        // An OK without a path counts as cancelled, so NFD_OKAY from here comes with a path.
        if (response.result != NFD_OKAY || response.paths.empty()) {
            log()->debug("[NFD][cocoa] {} result=CANCEL", label);
            return NFD_CANCEL;
        }
        const std::string& path = response.paths.front();
        *out_path = copy_path(path);
        // Chosen paths name the user's files: debug level only.
        log()->debug("[NFD][cocoa] {} result=OK path={}", label, path);
        // Reported as an error although the user did choose something: a null path with NFD_OKAY
        // would mislead the caller.
        if (!*out_path) {
            set_error(k_malloc_failed);
            return NFD_ERROR;
        }
        return NFD_OKAY;
    });
}

// Counterpart of run_single for several items: the caller receives one opaque set instead of
// strings, and must release it with NFD_PathSet_Free.
nfdresult_t run_multiple(const dialog_request& request, const nfdpathset_t** out_paths) {
    if (!out_paths) {
        set_error(k_bad_argument);
        return NFD_ERROR;
    }
    *out_paths = nullptr;
    return on_main_thread([&]() -> nfdresult_t {
        dialog_response response = run_dialog(request);
        const char* label = dialog_label(request.kind);
        if (response.result == NFD_ERROR) {
            set_error(response.error ? response.error : "The dialog failed.");
            return NFD_ERROR;
        }
        if (response.result != NFD_OKAY) {
            log()->debug("[NFD][cocoa] {} result=CANCEL", label);
            return NFD_CANCEL;
        }
        // An empty set is never handed out; the caller sees a cancel and has nothing to free.
        if (response.paths.empty()) {
            log()->debug("[NFD][cocoa] {} returned OK with zero URLs", label);
            return NFD_CANCEL;
        }
        // Read before the move on the next line, which takes the vector's contents away.
        const auto count = static_cast<unsigned long>(response.paths.size());
        *out_paths = new path_set{std::move(response.paths)};
        log()->debug("[NFD][cocoa] {} result=OK count={}", label, count);
        return NFD_OKAY;
    });
}

// For the entry points that take no argument struct: the back end then picks an owner window
// itself.
nfdwindowhandle_t no_owner() { return {NFD_WINDOW_HANDLE_TYPE_UNSET, nullptr}; }

// Null args are accepted and give the defaults: no filters, no start folder and no parent window.
dialog_request open_request(dialog_kind kind, const nfdopendialogu8args_t* args) {
    dialog_request r;
    r.kind = kind;
    if (args) {
        r.filters = decode_filters(args->filterList, args->filterCount);
        r.default_path = text_or_empty(args->defaultPath);
        r.parent = args->parentWindow;
    }
    return r;
}

// Differs from open_request by the suggested file name; the filters here also decide the suffix
// run_dialog adds.
dialog_request save_request(const nfdsavedialogu8args_t* args) {
    dialog_request r;
    r.kind = dialog_kind::save;
    if (args) {
        r.filters = decode_filters(args->filterList, args->filterCount);
        r.default_path = text_or_empty(args->defaultPath);
        r.default_name = text_or_empty(args->defaultName);
        r.parent = args->parentWindow;
    }
    return r;
}

// Leaves the filters empty, as extensions have no meaning for folders.
dialog_request folder_request(dialog_kind kind, const nfdpickfolderu8args_t* args) {
    dialog_request r;
    r.kind = kind;
    if (args) {
        r.default_path = text_or_empty(args->defaultPath);
        r.parent = args->parentWindow;
    }
    return r;
}

// Reverses the conversion made when run_multiple stored the set. The handle is not checked, so it
// must be one that came from there and is not freed yet.
const path_set* as_set(const nfdpathset_t* set) { return static_cast<const path_set*>(set); }

} // namespace

extern "C" {

// May be called from any thread and more than once. A failure is not final: a later call, or the
// next dialog, tries to start the toolkit again.
nfdresult_t NFD_Init(void) {
    return on_main_thread([]() -> nfdresult_t {
        log()->debug("[NFD][cocoa] NFD_Init thread={} oldPolicy={} appActive={}", thread_label(), s_saved_policy,
                     dialog_backend_active() ? 1 : 0);
        const char* error = nullptr;
        if (!dialog_backend_init(error)) {
            set_error(error);
            log()->warn("[NFD][cocoa] NFD_Init failed: {}", error);
            return NFD_ERROR;
        }
        log()->debug("[NFD][cocoa] NFD_Init complete appPolicy={} appActive={}", s_saved_policy,
                     dialog_backend_active() ? 1 : 0);
        return NFD_OKAY;
    });
}

// Only writes log lines. The toolkit stays up and path sets stay valid, so dialogs can still be
// shown afterwards.
void NFD_Quit(void) {
    on_main_thread_void([] {
        log()->debug("[NFD][cocoa] NFD_Quit restoring activation policy to {} from {}", s_saved_policy, s_saved_policy);
        log()->debug("[NFD][cocoa] NFD_Quit complete appPolicy={} appActive={}", s_saved_policy,
                     dialog_backend_active() ? 1 : 0);
    });
}

// The text is static and must not be freed. A successful call does not reset it, so read it only
// after NFD_ERROR, or clear it beforehand.
const char* NFD_GetError(void) { return s_last_error.load(std::memory_order_relaxed); }
void NFD_ClearError(void) { set_error(nullptr); }

// Pairs with the malloc in copy_path; null is fine for std::free.
void NFD_FreePathU8(nfdu8char_t* path) { std::free(path); }
void NFD_FreePathN(nfdnchar_t* path) { std::free(path); }

nfdresult_t NFD_OpenDialogU8(nfdu8char_t** outPath, const nfdu8filteritem_t* filterList, nfdfiltersize_t filterCount,
                             const nfdu8char_t* defaultPath) {
    // The struct lives on this stack frame and borrows the caller's pointers, which is enough
    // because the call returns only after the dialog has closed.
    const nfdopendialogu8args_t args{filterList, filterCount, defaultPath, no_owner()};
    return NFD_OpenDialogU8_With_Impl(NFD_INTERFACE_VERSION, outPath, &args);
}
// The plain forward works because both character types and both filter types are the same here;
// with differing types it would need a conversion.
nfdresult_t NFD_OpenDialogN(nfdnchar_t** outPath, const nfdnfilteritem_t* filterList, nfdfiltersize_t filterCount,
                            const nfdnchar_t* defaultPath) {
    return NFD_OpenDialogU8(outPath, filterList, filterCount, defaultPath);
}
// The version is accepted but not examined, so the argument struct is read in the layout of the
// header this was built with.
nfdresult_t NFD_OpenDialogU8_With_Impl(nfdversion_t, nfdu8char_t** outPath, const nfdopendialogu8args_t* args) {
    return run_single(open_request(dialog_kind::open, args), outPath);
}
nfdresult_t NFD_OpenDialogN_With_Impl(nfdversion_t version, nfdnchar_t** outPath, const nfdopendialognargs_t* args) {
    return NFD_OpenDialogU8_With_Impl(version, outPath, args);
}

// Same arguments as the single form, but the result is a path set, to be read by index or with an
// enumerator.
nfdresult_t NFD_OpenDialogMultipleU8(const nfdpathset_t** outPaths, const nfdu8filteritem_t* filterList,
                                     nfdfiltersize_t filterCount, const nfdu8char_t* defaultPath) {
    const nfdopendialogu8args_t args{filterList, filterCount, defaultPath, no_owner()};
    return NFD_OpenDialogMultipleU8_With_Impl(NFD_INTERFACE_VERSION, outPaths, &args);
}
nfdresult_t NFD_OpenDialogMultipleN(const nfdpathset_t** outPaths, const nfdnfilteritem_t* filterList,
                                    nfdfiltersize_t filterCount, const nfdnchar_t* defaultPath) {
    return NFD_OpenDialogMultipleU8(outPaths, filterList, filterCount, defaultPath);
}
nfdresult_t NFD_OpenDialogMultipleU8_With_Impl(nfdversion_t, const nfdpathset_t** outPaths,
                                               const nfdopendialogu8args_t* args) {
    // Only the kind differs from the single open dialog; it is what makes the back end allow
    // several choices.
    return run_multiple(open_request(dialog_kind::open_multiple, args), outPaths);
}
nfdresult_t NFD_OpenDialogMultipleN_With_Impl(nfdversion_t version, const nfdpathset_t** outPaths,
                                              const nfdopendialognargs_t* args) {
    return NFD_OpenDialogMultipleU8_With_Impl(version, outPaths, args);
}

// defaultPath is the folder to start in and defaultName the name to suggest; either may be null.
nfdresult_t NFD_SaveDialogU8(nfdu8char_t** outPath, const nfdu8filteritem_t* filterList, nfdfiltersize_t filterCount,
                             const nfdu8char_t* defaultPath, const nfdu8char_t* defaultName) {
    const nfdsavedialogu8args_t args{filterList, filterCount, defaultPath, defaultName, no_owner()};
    return NFD_SaveDialogU8_With_Impl(NFD_INTERFACE_VERSION, outPath, &args);
}
nfdresult_t NFD_SaveDialogN(nfdnchar_t** outPath, const nfdnfilteritem_t* filterList, nfdfiltersize_t filterCount,
                            const nfdnchar_t* defaultPath, const nfdnchar_t* defaultName) {
    return NFD_SaveDialogU8(outPath, filterList, filterCount, defaultPath, defaultName);
}
nfdresult_t NFD_SaveDialogU8_With_Impl(nfdversion_t, nfdu8char_t** outPath, const nfdsavedialogu8args_t* args) {
    // The returned path may differ from what the user typed, because the suffix rule has been
    // applied to it.
    return run_single(save_request(args), outPath);
}
nfdresult_t NFD_SaveDialogN_With_Impl(nfdversion_t version, nfdnchar_t** outPath, const nfdsavedialognargs_t* args) {
    return NFD_SaveDialogU8_With_Impl(version, outPath, args);
}

// Takes no filter arguments, unlike the open and save forms.
nfdresult_t NFD_PickFolderU8(nfdu8char_t** outPath, const nfdu8char_t* defaultPath) {
    const nfdpickfolderu8args_t args{defaultPath, no_owner()};
    return NFD_PickFolderU8_With_Impl(NFD_INTERFACE_VERSION, outPath, &args);
}
nfdresult_t NFD_PickFolderN(nfdnchar_t** outPath, const nfdnchar_t* defaultPath) {
    return NFD_PickFolderU8(outPath, defaultPath);
}
nfdresult_t NFD_PickFolderU8_With_Impl(nfdversion_t, nfdu8char_t** outPath, const nfdpickfolderu8args_t* args) {
    return run_single(folder_request(dialog_kind::pick_folder, args), outPath);
}
nfdresult_t NFD_PickFolderN_With_Impl(nfdversion_t version, nfdnchar_t** outPath, const nfdpickfoldernargs_t* args) {
    return NFD_PickFolderU8_With_Impl(version, outPath, args);
}

nfdresult_t NFD_PickFolderMultipleU8(const nfdpathset_t** outPaths, const nfdu8char_t* defaultPath) {
    const nfdpickfolderu8args_t args{defaultPath, no_owner()};
    return NFD_PickFolderMultipleU8_With_Impl(NFD_INTERFACE_VERSION, outPaths, &args);
}
nfdresult_t NFD_PickFolderMultipleN(const nfdpathset_t** outPaths, const nfdnchar_t* defaultPath) {
    return NFD_PickFolderMultipleU8(outPaths, defaultPath);
}
nfdresult_t NFD_PickFolderMultipleU8_With_Impl(nfdversion_t, const nfdpathset_t** outPaths,
                                               const nfdpickfolderu8args_t* args) {
    // The same path set as for files comes back, so one set of access and free functions serves
    // both.
    return run_multiple(folder_request(dialog_kind::pick_folder_multiple, args), outPaths);
}
nfdresult_t NFD_PickFolderMultipleN_With_Impl(nfdversion_t version, const nfdpathset_t** outPaths,
                                              const nfdpickfoldernargs_t* args) {
    return NFD_PickFolderMultipleU8_With_Impl(version, outPaths, args);
}

// The path set functions run on the calling thread, without the hand-over to the main thread,
// since they touch no toolkit state.
nfdresult_t NFD_PathSet_GetCount(const nfdpathset_t* pathSet, nfdpathsetsize_t* count) {
    if (!pathSet || !count) {
        set_error(k_bad_argument);
        return NFD_ERROR;
    }
    *count = static_cast<nfdpathsetsize_t>(as_set(pathSet)->paths.size());
    return NFD_OKAY;
}

// Each call makes a fresh copy, owned by the caller and independent of the set, so it remains
// usable after the set is freed.
nfdresult_t NFD_PathSet_GetPathU8(const nfdpathset_t* pathSet, nfdpathsetsize_t index, nfdu8char_t** outPath) {
    if (!pathSet || !outPath) {
        set_error(k_bad_argument);
        return NFD_ERROR;
    }
    *outPath = nullptr;
    const auto& paths = as_set(pathSet)->paths;
    // Valid indexes run from 0 to the count less one: with 3 paths, index 3 is refused and the
    // output stays null.
    if (index >= paths.size()) {
        set_error(k_index_out_of_range);
        return NFD_ERROR;
    }
    *outPath = copy_path(paths[index]);
    if (!*outPath) {
        set_error(k_malloc_failed);
        return NFD_ERROR;
    }
    return NFD_OKAY;
}
nfdresult_t NFD_PathSet_GetPathN(const nfdpathset_t* pathSet, nfdpathsetsize_t index, nfdnchar_t** outPath) {
    return NFD_PathSet_GetPathU8(pathSet, index, outPath);
}

// The cast drops const only because std::free takes a non-const pointer; the memory is the copy
// made for the caller.
void NFD_PathSet_FreePathU8(const nfdu8char_t* path) { std::free(const_cast<nfdu8char_t*>(path)); }
void NFD_PathSet_FreePathN(const nfdnchar_t* path) { std::free(const_cast<nfdnchar_t*>(path)); }

// Null is allowed. Enumerators still open on this set point into it and must not be advanced
// afterwards.
void NFD_PathSet_Free(const nfdpathset_t* pathSet) { delete as_set(pathSet); }

nfdresult_t NFD_PathSet_GetEnum(const nfdpathset_t* pathSet, nfdpathsetenum_t* outEnumerator) {
    if (!pathSet || !outEnumerator) {
        set_error(k_bad_argument);
        return NFD_ERROR;
    }
    // Starts before the first path. The cursor is a separate allocation, released by
    // NFD_PathSet_FreeEnum and not together with the set.
    outEnumerator->ptr = new path_set_cursor{as_set(pathSet), 0};
    return NFD_OKAY;
}

void NFD_PathSet_FreeEnum(nfdpathsetenum_t* enumerator) {
    if (!enumerator)
        return;
    delete static_cast<path_set_cursor*>(enumerator->ptr);
    // Cleared so that freeing the same enumerator again does nothing, and advancing it is answered
    // with an error.
    enumerator->ptr = nullptr;
}

// The end is signalled by NFD_OKAY with a null path, so a loop must test the path as well as the
// result. With two paths, the third call and any later one give that answer.
nfdresult_t NFD_PathSet_EnumNextU8(nfdpathsetenum_t* enumerator, nfdu8char_t** outPath) {
    if (!enumerator || !enumerator->ptr || !outPath) {
        set_error(k_bad_argument);
        return NFD_ERROR;
    }
    *outPath = nullptr;
    auto* cursor = static_cast<path_set_cursor*>(enumerator->ptr);
    if (cursor->next >= cursor->set->paths.size())
        return NFD_OKAY;
    *outPath = copy_path(cursor->set->paths[cursor->next]);
    if (!*outPath) {
        set_error(k_malloc_failed);
        return NFD_ERROR;
    }
    // Moves on only after the copy succeeded, so a call that failed for lack of memory can be
    // repeated without skipping a path.
    ++cursor->next;
    return NFD_OKAY;
}
nfdresult_t NFD_PathSet_EnumNextN(nfdpathsetenum_t* enumerator, nfdnchar_t** outPath) {
    return NFD_PathSet_EnumNextU8(enumerator, outPath);
}

} // extern "C"
