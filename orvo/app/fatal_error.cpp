#include "orvo/app/fatal_error.h"

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

#include "orvo/app/shell_state.h"
#include "orvo/app/sigterm.h"
#include "orvo/core/logger.h"

namespace orvo::shell {
namespace {

// How often the open box asks whether the process was asked to end.
constexpr guint k_signal_poll_ms = 50;

gboolean close_on_signal(gpointer dialog) {
    if (sigterm_received())
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    return G_SOURCE_CONTINUE;
}

// The text without the line breaks that end it, for the one line on stderr.
std::string one_line(const char* text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The failures come before the render layer starts the logger: start it here with the settings' log
// file, so the file too says why the program ended.
void start_logger_for_failure() {
    const char* path = g_app_settings.log_path;
    if (core::is_logger_started() || path == nullptr || *path == '\0')
        return;
    core::start_logger(path, static_cast<core::LogLevel>(g_app_settings.log_level));
}

} // namespace

void fatal_error(const char* title, const char* text, const std::string& detail) {
    std::fprintf(stderr, "%s: %s %s\n", title, one_line(text).c_str(), detail.c_str());
    std::fflush(stderr);
    start_logger_for_failure();
    core::log()->error("{} {}", one_line(text), detail);
    gtk_disable_setlocale();
    if (!sigterm_received() && gtk_init_check(nullptr, nullptr)) {
        const std::string body = std::string(text) + detail;
        GtkWidget* dialog =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", body.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title);
        const guint poll = g_timeout_add(k_signal_poll_ms, close_on_signal, dialog);
        gtk_dialog_run(GTK_DIALOG(dialog));
        g_source_remove(poll);
        gtk_widget_destroy(dialog);
    }
    core::log()->flush();
    std::_Exit(1);
}

} // namespace orvo::shell
