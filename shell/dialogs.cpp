/*
 * Shows the shell's own error dialog, and the dialog for a web process that cannot start, after
 * which setup_failure is called.
 */
#include <shell/dialogs.h>
#include <shell/setup_failure.h>

#include <gtk/gtk.h>

namespace shell {

void show_error_dialog(GtkWidget* window, char const* markup)
{
    if (window)
        gtk_widget_hide(window);
    // No parent window, since the main window may just have been hidden; gtk_dialog_run blocks in
    // its own loop until OK is pressed.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, nullptr);
    gtk_window_set_title(GTK_WINDOW(dialog), "Error");
    gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void web_view_unavailable(GtkWidget* window)
{
    show_error_dialog(window,
        "Could not find the WebView2 Runtime.\n\n"
        "Make sure it is installed or download it from <a href=\"https://webkitgtk.org/\">https://webkitgtk.org/</a>\n\n"
        "You may have it installed on another user account, but it is not available for this one.");
    setup_failure("the web view's process could not start");
}

}
