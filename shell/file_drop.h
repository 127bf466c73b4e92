#pragma once

// Files dragged in from outside the program are the shell's: the page hears
// of them as the event "shell://drag-drop" and the web view never opens them.

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class App;

// Main thread. Takes the drops on `view` and emits them through `app`,
// which outlives the view.
void take_file_drops(WebKitWebView* view, App& app);

}
