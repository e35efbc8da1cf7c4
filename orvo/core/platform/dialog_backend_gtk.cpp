// GTK 3 back end of the dialog layer: one modal GtkFileChooserDialog per call, on the main thread,
// made transient for the program's window. The program's windows are not GTK windows, so the owner
// is reached as a foreign X11 window.

#include <cstdint>
#include <string>

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "orvo/core/file_dialogs.h"
#include "orvo/core/logger.h"
#include "orvo/core/platform/dialog_backend.h"
#include "orvo/core/platform/dialog_filters.h"
#include "orvo/core/utils.h"

namespace orvo::core::platform {
namespace {

constexpr const char* k_no_display = "Cannot open a display: the dialog cannot be shown.";
constexpr const char* k_not_local = "The chosen item is not a local file.";

bool s_setup_done = false;
bool s_gtk_ready = false;

const char* thread_label() { return utils::is_main_thread() ? "main" : "background"; }

// The window a dialog stays on top of: the caller's native window or one of the process's GTK windows.
struct dialog_owner {
    GdkWindow* foreign = nullptr; // referenced
    GtkWindow* window = nullptr;  // borrowed from GTK's toplevel list

    dialog_owner() = default;
    dialog_owner(const dialog_owner&) = delete;
    dialog_owner& operator=(const dialog_owner&) = delete;
    ~dialog_owner() {
        if (foreign)
            g_object_unref(foreign);
    }

    bool empty() const { return !foreign && !window; }
    GdkWindow* gdk_window() const {
        if (foreign)
            return foreign;
        return window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    }
    const void* id() const { return foreign ? static_cast<const void*>(foreign) : static_cast<const void*>(window); }
    bool visible() const {
        GdkWindow* w = gdk_window();
        return w && gdk_window_is_visible(w);
    }
};

// The process's focused GTK window, or null. Focus of the program's own (non-GTK) windows is not
// tracked by GTK, so the log lines report those as not key.
GtkWindow* active_toplevel() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* active = nullptr;
    for (GList* it = toplevels; it && !active; it = it->next)
        if (gtk_window_is_active(GTK_WINDOW(it->data)))
            active = GTK_WINDOW(it->data);
    g_list_free(toplevels);
    return active;
}

bool owner_is_key(const dialog_owner& owner) { return owner.window && gtk_window_is_active(owner.window); }

void log_window_state(const char* label, const dialog_owner& owner) {
    const void* active = active_toplevel();
    const int key = owner_is_key(owner) ? 1 : 0;
    log()->debug("[NFD][cocoa] {} thread={} appActive={} window={} visible={} key={} main={} appKey={} appMain={}",
                 label, thread_label(), dialog_backend_active() ? 1 : 0, owner.id(), owner.visible() ? 1 : 0, key, key,
                 active, active);
}

// Picks the owner: the caller's window when it is shown, else the active, a visible or the first of
// the process's GTK windows, else none.
void prepare_owner(const nfdwindowhandle_t& parent, dialog_owner& owner) {
    log()->debug("[NFD][cocoa] prepare owner begin thread={} appActive={} parentType={} parentHandle={}",
                 thread_label(), dialog_backend_active() ? 1 : 0, static_cast<std::size_t>(parent.type),
                 static_cast<const void*>(parent.handle));
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (parent.type == NFD_WINDOW_HANDLE_TYPE_NATIVE && parent.handle && display && GDK_IS_X11_DISPLAY(display)) {
        const auto xid = static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent.handle));
        // Null when no such window exists (the lookup traps the X error).
        if (GdkWindow* w = gdk_x11_window_foreign_new_for_display(display, xid)) {
            if (gdk_window_is_visible(w))
                owner.foreign = w;
            else
                g_object_unref(w);
        }
    }
#endif
    if (owner.empty()) {
        GList* toplevels = gtk_window_list_toplevels();
        GtkWindow* active = nullptr;
        GtkWindow* shown = nullptr;
        GtkWindow* first = nullptr;
        for (GList* it = toplevels; it; it = it->next) {
            auto* w = GTK_WINDOW(it->data);
            if (gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL)
                continue;
            if (!first)
                first = w;
            const bool visible = gtk_widget_get_visible(GTK_WIDGET(w));
            if (!active && visible && gtk_window_is_active(w))
                active = w;
            if (!shown && visible)
                shown = w;
        }
        g_list_free(toplevels);
        owner.window = active ? active : shown ? shown : first;
    }
    if (owner.window)
        gtk_window_present(owner.window);
    else if (owner.foreign)
        gdk_window_raise(owner.foreign);
    log_window_state("prepare owner end", owner);
}

void restore_owner(const dialog_owner& owner) {
    if (owner.empty()) {
        log()->debug("[NFD][cocoa] restore owner skipped: no key window");
        return;
    }
    if (owner.window) {
        gtk_window_present(owner.window);
    } else {
        gdk_window_raise(owner.foreign);
        gdk_window_focus(owner.foreign, GDK_CURRENT_TIME);
    }
    log_window_state("restore owner end", owner);
}

// The dialog lists only files with the filters' extensions, in any letter case.
void apply_filters(GtkFileChooser* chooser, const std::vector<dialog_filter>& filters) {
    std::string name;
    GtkFileFilter* filter = nullptr;
    for (const auto& item : filters) {
        for (const auto& ext : item.extensions) {
            if (!filter)
                filter = gtk_file_filter_new();
            gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
        }
        if (!item.name.empty())
            name += (name.empty() ? "" : ", ") + item.name;
    }
    if (!filter)
        return;
    if (name.empty())
        name = "Supported files";
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, filter); // the chooser takes the floating reference
}

// How often an open dialog asks whether the process was asked to end.
constexpr guint k_cancel_poll_ms = 50;

gboolean cancel_when_requested(gpointer dialog) {
    if (file_dialogs::cancel_requested())
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_CONTINUE;
}

// gtk_dialog_run that ends as cancelled once file_dialogs::cancel_requested() says so.
gint run_cancellable(GtkDialog* dialog) {
    const guint poll = g_timeout_add(k_cancel_poll_ms, cancel_when_requested, dialog);
    const gint response = file_dialogs::cancel_requested() ? GTK_RESPONSE_CANCEL : gtk_dialog_run(dialog);
    g_source_remove(poll);
    return response;
}

// Main thread, inside the chooser's modal run: asks whether `path` may be replaced.
bool confirm_replace(GtkWindow* over, const std::string& path) {
    gchar* base = g_path_get_basename(path.c_str());
    GtkWidget* ask = gtk_message_dialog_new(
        over, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "A file named \"%s\" already exists. Do you want to replace it?", base);
    g_free(base);
    gtk_window_set_title(GTK_WINDOW(ask), "Replace File");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(ask), "Replacing it will overwrite its contents.");
    gtk_dialog_add_buttons(GTK_DIALOG(ask), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_CANCEL);
    const gint response = run_cancellable(GTK_DIALOG(ask));
    gtk_widget_destroy(ask);
    return response == GTK_RESPONSE_ACCEPT;
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser, bool multiple, bool& all_local) {
    std::vector<std::string> out;
    all_local = true;
    if (multiple) {
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* it = names; it; it = it->next)
            out.emplace_back(static_cast<const char*>(it->data));
        g_slist_free_full(names, g_free);
        return out;
    }
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        out.emplace_back(name);
        g_free(name);
    } else {
        all_local = false;
    }
    return out;
}

// Lets GTK unmap the closed dialog before the program draws again.
void flush_events() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

} // namespace

bool dialog_backend_init(const char*& error) {
    if (s_gtk_ready)
        return true;
    if (!s_setup_done) {
        // The program keeps the "C" locale for numbers in its files; the program's windows are X11.
        gtk_disable_setlocale();
        gdk_set_allowed_backends("x11,*");
        s_setup_done = true;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        error = k_no_display;
        return false;
    }
    s_gtk_ready = true;
    return true;
}

bool dialog_backend_active() { return s_gtk_ready; }

dialog_response dialog_backend_run(const dialog_request& request) {
    dialog_owner owner;
    prepare_owner(request.parent, owner);

    const char* title = "Open File";
    const char* accept = "_Open";
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    switch (request.kind) {
    case dialog_kind::open:
    case dialog_kind::open_multiple: break;
    case dialog_kind::save:
        title = "Save File";
        accept = "_Save";
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        break;
    case dialog_kind::pick_folder:
    case dialog_kind::pick_folder_multiple:
        title = "Select Folder";
        accept = "_Select";
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        break;
    }
    const bool multiple = dialog_is_multiple(request.kind);
    const bool saving = request.kind == dialog_kind::save;

    GtkWidget* dialog = gtk_file_chooser_dialog_new(title, owner.window, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    if (action != GTK_FILE_CHOOSER_ACTION_OPEN)
        gtk_file_chooser_set_create_folders(chooser, TRUE);
    if (saving) {
        // Replacing is confirmed below, for the name the extension rule really produces.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
        if (!request.default_name.empty())
            gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    }
    if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
        apply_filters(chooser, request.filters);
    if (!request.default_path.empty())
        gtk_file_chooser_set_current_folder(chooser, request.default_path.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (owner.foreign) {
        gtk_widget_realize(dialog);
        gdk_window_set_transient_for(gtk_widget_get_window(dialog), owner.foreign);
    }

    const char* label = dialog_label(request.kind);
    const void* active = active_toplevel();
    log()->debug("[NFD][cocoa] {} runModal begin thread={} appActive={} owner={} ownerVisible={} ownerKey={} "
                 "ownerMain={} appKey={} appMain={}",
                 label, thread_label(), dialog_backend_active() ? 1 : 0, owner.id(), owner.visible() ? 1 : 0,
                 owner_is_key(owner) ? 1 : 0, owner_is_key(owner) ? 1 : 0, active, active);

    dialog_response response;
    for (;;) {
        if (run_cancellable(GTK_DIALOG(dialog)) != GTK_RESPONSE_ACCEPT) {
            response.result = NFD_CANCEL;
            break;
        }
        bool all_local = true;
        response.paths = chosen_paths(chooser, multiple, all_local);
        if (!all_local) {
            response.paths.clear();
            response.result = NFD_ERROR;
            response.error = k_not_local;
            break;
        }
        if (saving && !response.paths.empty()) {
            const std::string final_path = with_filter_suffix(response.paths.front(), request.filters);
            if (g_file_test(final_path.c_str(), G_FILE_TEST_EXISTS) &&
                !confirm_replace(GTK_WINDOW(dialog), final_path)) {
                // Back to the dialog, showing the name that would have been written.
                gchar* base = g_path_get_basename(final_path.c_str());
                gtk_file_chooser_set_current_name(chooser, base);
                g_free(base);
                response.paths.clear();
                continue;
            }
            response.paths.front() = final_path;
        }
        response.result = NFD_OKAY;
        break;
    }
    active = active_toplevel();
    log()->debug("[NFD][cocoa] {} runModal end response={} thread={} appActive={} appKey={} appMain={}", label,
                 response.result == NFD_OKAY ? 1 : 0, thread_label(), dialog_backend_active() ? 1 : 0, active, active);

    gtk_widget_destroy(dialog);
    flush_events();
    restore_owner(owner);
    return response;
}

} // namespace orvo::core::platform
