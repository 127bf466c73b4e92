#pragma once

// The main frame stays on the application's own pages; frames may show
// outside pages (a player), and no page opens a window of its own.

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// Main thread. Holds `view`'s navigations, new windows and failed loads to
// the policy above.
void hold_to_app(WebKitWebView* view);

// Main thread. Called as a document commits: a main frame that left the
// application goes back to `start_page` (an asset path); true when it did.
bool return_to_app(WebKitWebView* view, std::string const& start_page);

}
