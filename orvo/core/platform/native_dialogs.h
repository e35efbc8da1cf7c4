// Native open, save and choose-folder dialogs behind a small C interface. Every dialog entry point
// and NFD_Init / NFD_Quit run on the main thread: called from another thread they are handed to the
// main-thread queue and the caller blocks until the main thread has run them (so never call them from
// a thread the main thread is waiting for). Paths are UTF-8 C strings; returned ones are malloc'd.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char nfdu8char_t;
typedef char nfdnchar_t; // the native character is UTF-8 here: every N function equals its U8 twin
typedef uint32_t nfdfiltersize_t;
typedef uint32_t nfdpathsetsize_t;
typedef size_t nfdversion_t;

#define NFD_INTERFACE_VERSION 1

typedef enum { NFD_ERROR = 0, NFD_OKAY = 1, NFD_CANCEL = 2 } nfdresult_t;

// name: display name of the filter; spec: comma-separated extensions without dots ("cube,vlt").
typedef struct {
    const nfdu8char_t* name;
    const nfdu8char_t* spec;
} nfdu8filteritem_t;
typedef nfdu8filteritem_t nfdnfilteritem_t;

// Owner window of a dialog. type NFD_WINDOW_HANDLE_TYPE_UNSET: none. NFD_WINDOW_HANDLE_TYPE_NATIVE:
// handle is the program's top-level window; on this platform its X11 window id cast to a pointer.
enum { NFD_WINDOW_HANDLE_TYPE_UNSET = 0, NFD_WINDOW_HANDLE_TYPE_NATIVE = 2 };
typedef struct {
    uintptr_t type;
    void* handle;
} nfdwindowhandle_t;

typedef struct {
    const nfdu8filteritem_t* filterList;
    nfdfiltersize_t filterCount;
    const nfdu8char_t* defaultPath; // null or "": the toolkit's starting folder
    nfdwindowhandle_t parentWindow;
} nfdopendialogu8args_t;
typedef nfdopendialogu8args_t nfdopendialognargs_t;

typedef struct {
    const nfdu8filteritem_t* filterList;
    nfdfiltersize_t filterCount;
    const nfdu8char_t* defaultPath;
    const nfdu8char_t* defaultName; // null or "": empty name field
    nfdwindowhandle_t parentWindow;
} nfdsavedialogu8args_t;
typedef nfdsavedialogu8args_t nfdsavedialognargs_t;

typedef struct {
    const nfdu8char_t* defaultPath;
    nfdwindowhandle_t parentWindow;
} nfdpickfolderu8args_t;
typedef nfdpickfolderu8args_t nfdpickfoldernargs_t;

// The chosen paths of a multiple-selection dialog, handed out as `const nfdpathset_t*` and released
// with NFD_PathSet_Free.
typedef void nfdpathset_t;
typedef struct {
    void* ptr;
} nfdpathsetenum_t;

// Starts the toolkit (once per process; later calls only check it). NFD_ERROR with an error text when
// there is no display. Bracket every dialog with NFD_Init / NFD_Quit.
nfdresult_t NFD_Init(void);
void NFD_Quit(void);

// Single-path dialogs: on NFD_OKAY *outPath holds a malloc'd path the caller frees with
// NFD_FreePathU8; on NFD_CANCEL or NFD_ERROR nothing is allocated. A save dialog with filters appends
// the first filter's first extension when the chosen name ends with none of them, before it asks
// whether an existing file may be replaced. The version argument is ignored (pass
// NFD_INTERFACE_VERSION).
nfdresult_t NFD_OpenDialogU8(nfdu8char_t** outPath, const nfdu8filteritem_t* filterList, nfdfiltersize_t filterCount,
                             const nfdu8char_t* defaultPath);
nfdresult_t NFD_OpenDialogN(nfdnchar_t** outPath, const nfdnfilteritem_t* filterList, nfdfiltersize_t filterCount,
                            const nfdnchar_t* defaultPath);
nfdresult_t NFD_OpenDialogU8_With_Impl(nfdversion_t version, nfdu8char_t** outPath, const nfdopendialogu8args_t* args);
nfdresult_t NFD_OpenDialogN_With_Impl(nfdversion_t version, nfdnchar_t** outPath, const nfdopendialognargs_t* args);

nfdresult_t NFD_OpenDialogMultipleU8(const nfdpathset_t** outPaths, const nfdu8filteritem_t* filterList,
                                     nfdfiltersize_t filterCount, const nfdu8char_t* defaultPath);
nfdresult_t NFD_OpenDialogMultipleN(const nfdpathset_t** outPaths, const nfdnfilteritem_t* filterList,
                                    nfdfiltersize_t filterCount, const nfdnchar_t* defaultPath);
nfdresult_t NFD_OpenDialogMultipleU8_With_Impl(nfdversion_t version, const nfdpathset_t** outPaths,
                                               const nfdopendialogu8args_t* args);
nfdresult_t NFD_OpenDialogMultipleN_With_Impl(nfdversion_t version, const nfdpathset_t** outPaths,
                                              const nfdopendialognargs_t* args);

nfdresult_t NFD_SaveDialogU8(nfdu8char_t** outPath, const nfdu8filteritem_t* filterList, nfdfiltersize_t filterCount,
                             const nfdu8char_t* defaultPath, const nfdu8char_t* defaultName);
nfdresult_t NFD_SaveDialogN(nfdnchar_t** outPath, const nfdnfilteritem_t* filterList, nfdfiltersize_t filterCount,
                            const nfdnchar_t* defaultPath, const nfdnchar_t* defaultName);
nfdresult_t NFD_SaveDialogU8_With_Impl(nfdversion_t version, nfdu8char_t** outPath, const nfdsavedialogu8args_t* args);
nfdresult_t NFD_SaveDialogN_With_Impl(nfdversion_t version, nfdnchar_t** outPath, const nfdsavedialognargs_t* args);

nfdresult_t NFD_PickFolderU8(nfdu8char_t** outPath, const nfdu8char_t* defaultPath);
nfdresult_t NFD_PickFolderN(nfdnchar_t** outPath, const nfdnchar_t* defaultPath);
nfdresult_t NFD_PickFolderU8_With_Impl(nfdversion_t version, nfdu8char_t** outPath, const nfdpickfolderu8args_t* args);
nfdresult_t NFD_PickFolderN_With_Impl(nfdversion_t version, nfdnchar_t** outPath, const nfdpickfoldernargs_t* args);

nfdresult_t NFD_PickFolderMultipleU8(const nfdpathset_t** outPaths, const nfdu8char_t* defaultPath);
nfdresult_t NFD_PickFolderMultipleN(const nfdpathset_t** outPaths, const nfdnchar_t* defaultPath);
nfdresult_t NFD_PickFolderMultipleU8_With_Impl(nfdversion_t version, const nfdpathset_t** outPaths,
                                               const nfdpickfolderu8args_t* args);
nfdresult_t NFD_PickFolderMultipleN_With_Impl(nfdversion_t version, const nfdpathset_t** outPaths,
                                              const nfdpickfoldernargs_t* args);

// The last error text (static storage), or null. Any thread.
const char* NFD_GetError(void);
void NFD_ClearError(void);

void NFD_FreePathU8(nfdu8char_t* path);
void NFD_FreePathN(nfdnchar_t* path);

// Path sets; any thread, one thread per set at a time.
nfdresult_t NFD_PathSet_GetCount(const nfdpathset_t* pathSet, nfdpathsetsize_t* count);
nfdresult_t NFD_PathSet_GetPathU8(const nfdpathset_t* pathSet, nfdpathsetsize_t index, nfdu8char_t** outPath);
nfdresult_t NFD_PathSet_GetPathN(const nfdpathset_t* pathSet, nfdpathsetsize_t index, nfdnchar_t** outPath);
void NFD_PathSet_FreePathU8(const nfdu8char_t* path);
void NFD_PathSet_FreePathN(const nfdnchar_t* path);
void NFD_PathSet_Free(const nfdpathset_t* pathSet);
nfdresult_t NFD_PathSet_GetEnum(const nfdpathset_t* pathSet, nfdpathsetenum_t* outEnumerator);
void NFD_PathSet_FreeEnum(nfdpathsetenum_t* enumerator);
// NFD_OKAY with *outPath null at the end of the set.
nfdresult_t NFD_PathSet_EnumNextU8(nfdpathsetenum_t* enumerator, nfdu8char_t** outPath);
nfdresult_t NFD_PathSet_EnumNextN(nfdpathsetenum_t* enumerator, nfdnchar_t** outPath);

#ifdef __cplusplus
}
#endif
