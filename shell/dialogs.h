#pragma once

// The dialogs the shell itself shows, for failures the page cannot show.

typedef struct _GtkWidget GtkWidget;

namespace shell {

// Main thread. The "Error" dialog, modal, with one OK button; `markup` is
// Pango markup. Never over an empty main window: that is hidden first.
void show_error_dialog(GtkWidget* window, char const* markup);

// Main thread. The web view is a library here, so the one way it is missing
// at run time is a web process that cannot start: says so the way the user
// can act on it, and ends the process.
[[noreturn]] void web_view_unavailable(GtkWidget* window);

}
