#pragma once

// When the web view fails: a web process that cannot start ends the program
// with a dialog the user can act on; a page that crashed comes back.

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class App;

// Main thread, before the first web view. Ends the program with the
// dialog when a helper of the web view cannot be run.
void check_web_view_helpers();

// Main thread, once per process before any web view exists. WebKit ends the
// process with a fatal log message (a trap) when a helper process cannot be
// spawned or dies before it reports in; that message is the one moment left
// to tell the user, over the window `window` returns (null: none yet).
void watch_for_start_failure(GtkWidget* (*window)());

// Main thread. Reloads `view` after its web process crashed; ends the
// program with the dialog when it fails before the first page or too often.
void recover_web_process(WebKitWebView* view, App& app);

}
