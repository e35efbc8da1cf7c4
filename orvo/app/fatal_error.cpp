#include "orvo/app/fatal_error.h"

#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>

namespace orvo::shell {

void fatal_error(const char* title, const char* text) {
    gtk_disable_setlocale();
    if (gtk_init_check(nullptr, nullptr)) {
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text);
        gtk_window_set_title(GTK_WINDOW(dialog), title);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    } else {
        std::fprintf(stderr, "%s: %s", title, text);
    }
    std::abort();
}

} // namespace orvo::shell
