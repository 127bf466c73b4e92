#pragma once

// A WebDriver session drives the application's one web view.

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

class App;

// Main thread. Lets sessions start on `context`; each is handed the web view
// of `app`, which outlives the context.
void allow_automation(WebKitWebContext* context, App& app);

}
