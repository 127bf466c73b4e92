#pragma once

// The steps that make the window "main" and its web view from the
// context's settings. Each returns what it made; the application connects
// them (App::create_window).

#include <shell/context.h>
#include <base/error_or.h>
#include <shell/xdg_folders.h>

#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

// A test build's loopback server: its leaf certificate and host.
struct TrustedCertificate {
    std::string const& pem; // empty: none
    std::string const& host;
};

using SchemeHandler = void (*)(WebKitURISchemeRequest*, void* data);

// Main thread. The web context: its profile in `folders` (none when
// incognito), the application's scheme answered by `handler`, and the test
// build's certificate trusted. The caller owns the context.
ErrorOr<WebKitWebContext*> make_web_context(WindowConfig const&, AppFolders const&, TrustedCertificate, SchemeHandler handler, void* data);

// Main thread. Places `scripts` into the application's top frame at
// document start. The caller owns the manager.
WebKitUserContentManager* make_page_scripts(std::string const& scripts);

// Main thread. The web view and its settings; it holds `content` from now on.
WebKitWebView* make_web_view(WebKitWebContext*, WebKitUserContentManager* content, WindowConfig const&, bool automation);

// Main thread. The top-level window as `config` describes it, with `icon`
// when the context has one.
GtkWidget* make_window(WindowConfig const&, Icon const&);

// Main thread. A window the desktop shows through where the page is clear.
void make_see_through(GtkWidget* window, WebKitWebView*);

// Main thread. Lets the pointer resize `window`, which has no frame, from a
// thin band inside the edges of `view`: the resize cursors there, and the
// window manager's resize begun by a press there.
void resize_from_edges(GtkWidget* window, WebKitWebView* view);

}
